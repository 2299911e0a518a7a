// Where the window opens. The first copy opens where the windowing system puts a new window; a
// further copy opens one caption lower and to the right of the newest one already open, as
// cascaded windows do, so that it never hides the other exactly.
#pragma once

class QWidget;

// Before the window is first shown.
void cascadeFromOpenCopy(QWidget& window);
