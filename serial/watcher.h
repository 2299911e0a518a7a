// How the port waits on its line without ever blocking its caller: the program hands it a
// watcher built on its event loop, a test one built on poll(). The port decides what to wait for
// and when; the watcher only calls back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace serial {

// One handle being watched; destroying it stops the watch.
class Watch {
public:
    virtual ~Watch() = default;
    // A watch starts disabled. Switching it off is allowed inside its own callback.
    virtual void setEnabled(bool enabled) = 0;
};

class Watcher {
public:
    enum class Wait {
        Readable,  // POSIX: the descriptor has bytes, or hung up; Windows: the event is set
        Writable,  // POSIX: the descriptor takes more; Windows: the event is set
    };

    virtual ~Watcher() = default;
    // Calls `signalled` each time `handle` signals while the watch is enabled. On Windows both
    // waits are for an event handle to be set.
    virtual std::unique_ptr<Watch> watch(std::intptr_t handle, Wait wait,
                                         std::function<void()> signalled) = 0;
    // Calls `elapsed` every `interval` while the watch is enabled: the clock of the port's
    // bounded waits, which hold up nobody either. This watch may be destroyed inside its own
    // callback.
    virtual std::unique_ptr<Watch> every(std::chrono::milliseconds interval,
                                         std::function<void()> elapsed) = 0;
};

}  // namespace serial
