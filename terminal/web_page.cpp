/*
 * Hands an address to the platform's own opener, chosen at compile time.
 */
#include "web_page.h"

#include <QString>
#include <QWidget>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <QDesktopServices>
#include <QUrl>
#endif

void openWebPage(QWidget* owner, const QString& url) {
#ifdef _WIN32
    // The A form of ShellExecute takes text in the local ANSI code page.
    const QByteArray page = url.toLocal8Bit();
    ShellExecuteA(reinterpret_cast<HWND>(owner->winId()), "Open", page.constData(), nullptr,
                  nullptr, SW_SHOWNORMAL);
#else
    (void)owner;
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
#endif
}
