// What every Vintrala process does before it builds a window.
#pragma once

#include <string>

class QApplication;

// Spanish for the program's own texts and for Qt's (message box buttons, context menus).
void installSpanishTranslations(QApplication& app);

// One line, in Spanish and English, when there is plainly no graphical session to open a window
// on (no display named and no Qt platform asked for); null otherwise. Qt would abort instead.
const char* missingDisplayMessage();

// Held while the QApplication is built. A display that is named but cannot be reached (no
// server behind DISPLAY, WAYLAND_DISPLAY without Wayland support) makes Qt's platform start fail
// fatally, with an abort and advice to reinstall; instead the program says in one line, in
// Spanish and English, that the display cannot be reached, and exits with status 1. Qt's own
// messages of a start that succeeds are passed on when the guard goes.
class DisplayStartGuard {
public:
    DisplayStartGuard();
    ~DisplayStartGuard();
    DisplayStartGuard(const DisplayStartGuard&) = delete;
    DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;
};

// That one line, naming the displays the environment gives.
std::string unreachableDisplayMessage();
