// What every Vintrala process does before it builds a window.
#pragma once

class QApplication;

// Spanish for the program's own texts and for Qt's (message box buttons, context menus).
void installSpanishTranslations(QApplication& app);

// One line, in Spanish and English, when there is plainly no graphical session to open a window
// on (no display named and no Qt platform asked for); null otherwise. Qt would abort instead.
const char* missingDisplayMessage();
