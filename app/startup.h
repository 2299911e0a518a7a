// What every Vintrala process does before it builds a window.
#pragma once

class QApplication;

// Spanish for the program's own texts and for Qt's (message box buttons, context menus).
void installSpanishTranslations(QApplication& app);
