// The line's watcher without an event loop: the test calls run() where the window's event loop
// would wait, and the port's wake-ups happen there, on the same path as in the program. poll()
// on POSIX, WaitForMultipleObjects on Windows (under Wine).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "watcher.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <poll.h>
#endif

namespace testing_support {

class FakeWatcher : public serial::Watcher {
public:
    struct Entry {
        std::intptr_t handle;
        Wait wait;
        std::function<void()> signalled;
        bool enabled = false;
        bool alive = true;
    };

    std::unique_ptr<serial::Watch> watch(std::intptr_t handle, Wait wait,
                                         std::function<void()> signalled) override {
        auto entry = std::make_shared<Entry>(Entry{handle, wait, std::move(signalled)});
        entries_.push_back(entry);
        return std::make_unique<EntryWatch>(entry);
    }

    // Waits up to `timeout` for an enabled watch to signal, then calls back every one that
    // did, as one turn of an event loop would. Returns how many were called.
    int run(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
        std::vector<std::shared_ptr<Entry>> live;
        for (const auto& entry : entries_) {
            if (entry->alive && entry->enabled) {
                live.push_back(entry);
            }
        }
        std::erase_if(entries_, [](const auto& entry) { return !entry->alive; });
        if (live.empty()) {
            return 0;
        }
        std::vector<std::shared_ptr<Entry>> ready;
#ifdef _WIN32
        std::vector<HANDLE> handles;
        for (const auto& entry : live) {
            handles.push_back(reinterpret_cast<HANDLE>(entry->handle));
        }
        if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                   static_cast<DWORD>(timeout.count())) >=
            WAIT_OBJECT_0 + handles.size()) {
            return 0;
        }
        for (std::size_t i = 0; i < live.size(); ++i) {
            if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
                ready.push_back(live[i]);
            }
        }
#else
        std::vector<pollfd> fds;
        for (const auto& entry : live) {
            const short events = entry->wait == Wait::Readable ? POLLIN : POLLOUT;
            fds.push_back(pollfd{static_cast<int>(entry->handle), events, 0});
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) {
            return 0;
        }
        for (std::size_t i = 0; i < live.size(); ++i) {
            if (fds[i].revents != 0) {
                ready.push_back(live[i]);
            }
        }
#endif
        int called = 0;
        for (const auto& entry : ready) {
            if (entry->alive && entry->enabled) {  // an earlier callback may have stopped it
                entry->signalled();
                ++called;
            }
        }
        return called;
    }

    // Whether a watch of this kind is on now.
    bool watching(Wait wait) const {
        for (const auto& entry : entries_) {
            if (entry->alive && entry->enabled && entry->wait == wait) {
                return true;
            }
        }
        return false;
    }

private:
    class EntryWatch : public serial::Watch {
    public:
        explicit EntryWatch(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~EntryWatch() override { entry_->alive = false; }
        void setEnabled(bool enabled) override { entry_->enabled = enabled; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace testing_support
