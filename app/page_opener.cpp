#include "page_opener.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h uses the types windows.h declares, so it comes second.
#include <shellapi.h>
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
