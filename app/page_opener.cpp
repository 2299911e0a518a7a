#include "page_opener.h"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <QDesktopServices>
#include <QString>
#include <QUrl>
#endif

void openWebPage(const std::string& url, std::intptr_t owner) {
#ifdef _WIN32
    ShellExecuteA(reinterpret_cast<HWND>(owner), "Open", url.c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
#else
    (void)owner;
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
#endif
}
