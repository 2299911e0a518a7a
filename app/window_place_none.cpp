#include "window_place.h"

// On Linux the window manager places every new window itself, and does not stack two copies
// exactly.
void cascadeFromOpenCopy(QWidget&) {}
