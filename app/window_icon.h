// The window's icon, in every size the build put in the resources.
#pragma once

#include <QIcon>

// Each size is read from its PNG only when the desktop asks for it, and not kept: building the
// window decodes nothing, and once the desktop has its copies the window holds none.
QIcon applicationIcon();
