// The notifier that tells the window the line can take more output: a socket notifier on the
// descriptor on POSIX, an event notifier on the pending write's event on Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif
