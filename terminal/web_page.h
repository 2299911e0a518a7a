// Opens a web page in the user's browser.
#pragma once

class QString;
class QWidget;

// On Windows through the shell, owned by `owner`'s native window; elsewhere through Qt, which on
// Linux runs xdg-open. Whether a browser came up is not reported: the window has nothing to say.
void openWebPage(QWidget* owner, const QString& url);
