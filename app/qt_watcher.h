// The line's waits on the window's event loop: a socket notifier on the descriptor on POSIX, an
// event notifier on the pending operation's event on Windows, and a timer for the port's clock.
// The platform difference stays in qt_watcher.cpp.
#pragma once

#include "watcher.h"

class QtWatcher : public serial::Watcher {
public:
    std::unique_ptr<serial::Watch> watch(std::intptr_t handle, Wait wait,
                                         std::function<void()> signalled) override;
    std::unique_ptr<serial::Watch> every(std::chrono::milliseconds interval,
                                         std::function<void()> elapsed) override;
};
