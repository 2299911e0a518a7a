// The line's watcher without an event loop: the test calls run() where the window's event loop
// would wait, and the port's wake-ups happen there, on the same path as in the program. poll()
// on POSIX, WaitForMultipleObjects on Windows (under Wine).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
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

    std::unique_ptr<serial::Watch> every(std::chrono::milliseconds interval,
                                         std::function<void()> elapsed) override {
        auto clock = std::make_shared<Clock>(Clock{interval, {}, std::move(elapsed)});
        clocks_.push_back(clock);
        return std::make_unique<ClockWatch>(clock);
    }

    // Waits up to `timeout` for an enabled watch to signal or a clock to come due, then calls
    // back every one that did, as one turn of an event loop would. Returns how many were called.
    int run(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
        std::vector<std::shared_ptr<Entry>> live;
        for (const auto& entry : entries_) {
            if (entry->alive && entry->enabled) {
                live.push_back(entry);
            }
        }
        std::erase_if(entries_, [](const auto& entry) { return !entry->alive; });
        std::erase_if(clocks_, [](const auto& clock) { return !clock->alive; });
        const auto now = std::chrono::steady_clock::now();
        bool clockRunning = false;
        for (const auto& clock : clocks_) {
            if (clock->enabled) {
                clockRunning = true;
                timeout = std::min(
                    timeout,
                    std::max(std::chrono::milliseconds(0),
                             std::chrono::ceil<std::chrono::milliseconds>(clock->due - now)));
            }
        }
        if (live.empty() && !clockRunning) {
            return 0;
        }
        std::vector<std::shared_ptr<Entry>> ready;
#ifdef _WIN32
        std::vector<HANDLE> handles;
        for (const auto& entry : live) {
            handles.push_back(reinterpret_cast<HANDLE>(entry->handle));
        }
        if (handles.empty()) {
            Sleep(static_cast<DWORD>(timeout.count()));
        } else if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                          static_cast<DWORD>(timeout.count())) <
                   WAIT_OBJECT_0 + handles.size()) {
            for (std::size_t i = 0; i < live.size(); ++i) {
                if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
                    ready.push_back(live[i]);
                }
            }
        }
#else
        std::vector<pollfd> fds;
        for (const auto& entry : live) {
            const short events = entry->wait == Wait::Readable ? POLLIN : POLLOUT;
            fds.push_back(pollfd{static_cast<int>(entry->handle), events, 0});
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) > 0) {
            for (std::size_t i = 0; i < live.size(); ++i) {
                if (fds[i].revents != 0) {
                    ready.push_back(live[i]);
                }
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
        const std::vector<std::shared_ptr<Clock>> clocks = clocks_;
        for (const auto& clock : clocks) {
            const auto time = std::chrono::steady_clock::now();
            if (clock->alive && clock->enabled && clock->due <= time) {
                clock->due = time + clock->interval;
                clock->elapsed();
                ++called;
            }
        }
        return called;
    }

    // Turns of at most `turn` each until `done()` holds or `limit` has passed, as the window's
    // event loop would run until what the test waits for came; returns whether it did. A turn
    // with nothing to wait on still takes its time, so a device's own pace can show meanwhile.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10),
                  std::chrono::milliseconds turn = std::chrono::milliseconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            const auto wait = std::min(turn, left);
            if (run(wait) == 0 && !watching() && !timing()) {
                std::this_thread::sleep_for(wait);
            }
        }
        return true;
    }

    // Turns for `span`, as the event loop runs between two of the window's polls; ends early
    // once the port waits on nothing (a full buffer, a fault, a closed line).
    void runFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        runUntil([&] { return std::chrono::steady_clock::now() >= end || !watching(); }, span,
                 span);
    }

    // Whether any watch is on now.
    bool watching() const {
        for (const auto& entry : entries_) {
            if (entry->alive && entry->enabled) {
                return true;
            }
        }
        return false;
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

    // Whether a clock is running now.
    bool timing() const {
        for (const auto& clock : clocks_) {
            if (clock->alive && clock->enabled) {
                return true;
            }
        }
        return false;
    }

private:
    struct Clock {
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
        std::function<void()> elapsed;
        bool enabled = false;
        bool alive = true;
    };

    class EntryWatch : public serial::Watch {
    public:
        explicit EntryWatch(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~EntryWatch() override { entry_->alive = false; }
        void setEnabled(bool enabled) override { entry_->enabled = enabled; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    class ClockWatch : public serial::Watch {
    public:
        explicit ClockWatch(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
        ~ClockWatch() override { clock_->alive = false; }
        void setEnabled(bool enabled) override {
            if (enabled && !clock_->enabled) {
                clock_->due = std::chrono::steady_clock::now() + clock_->interval;
            }
            clock_->enabled = enabled;
        }

    private:
        std::shared_ptr<Clock> clock_;
    };

    std::vector<std::shared_ptr<Entry>> entries_;
    std::vector<std::shared_ptr<Clock>> clocks_;
};

}  // namespace testing_support
