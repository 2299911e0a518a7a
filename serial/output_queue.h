// Output handed to the component that the driver has not taken yet.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace serial {

// How long a close or a disconnect waits for what was sent to go out before it asks.
inline constexpr std::chrono::milliseconds kCloseDrainLimit{1000};
// What the line carries in a second at 9600 8N1, ten bits to a byte.
inline constexpr std::size_t kLineBytesPerSecond = 960;
// How often that wait looks at what still waits to go out.
inline constexpr std::chrono::milliseconds kSendCheckInterval{20};

// Whether `pending` bytes may still go out in `left`: at the line's own speed, or at the pace it
// has kept so far (`sent` bytes in `elapsed`), which a USB board that ignores the speed beats.
constexpr bool maySendInTime(std::size_t pending, std::size_t sent,
                             std::chrono::milliseconds elapsed, std::chrono::milliseconds left) {
    if (left.count() <= 0) {
        return pending == 0;
    }
    const auto leftMs = static_cast<std::size_t>(left.count());
    if (pending * 1000 <= kLineBytesPerSecond * leftMs) {
        return true;
    }
    return elapsed.count() > 0 &&
           pending * static_cast<std::size_t>(elapsed.count()) <= sent * leftMs;
}

// One read or write call moves at most this much, so a poll is a few system calls at most.
inline constexpr std::size_t kChunk = 64 * 1024;
// What one input() call takes from the driver at most; the rest waits for the next call.
inline constexpr std::size_t kMaxInputPerCall = 4 * kChunk;
// The receive buffer's bound on a line that is quiet or whose bytes nobody takes. A second of a
// device printing at 1 MB/s, so a window held up that long still keeps pace; at 115200 baud it
// is a minute and a half. Bounded so a device nobody reads cannot grow the program.
inline constexpr std::size_t kReceiveBufferBytes = 1 << 20;
// While input() keeps taking a stream, the bound doubles each time the buffer meets it, up to
// this: 100 ms of a line at 160 MB/s, more than a pseudo-terminal carries, so a fast device is
// never held back between two polls. The first input() that finds nothing puts it back.
inline constexpr std::size_t kReceiveBufferCeiling = 16 << 20;
// A buffer may outgrow its bound only if input() took from it this recently: the polls keep
// pace, and what comes is shown and let go. Without one the device is held back at the bound;
// polls further apart than this halve it, so that a read never takes longer to show than the
// window can spare.
inline constexpr std::chrono::milliseconds kTakenRecently{100};
// How long the caller may take to show one read, the port's own reading aside, before the bound
// goes back to kReceiveBufferBytes and stays there while reads are this slow: a click waits
// behind a tick not much longer, whatever bytes a device floods.
inline constexpr std::chrono::milliseconds kShowingBudget{10};
// Room a quiet line keeps in its receive buffers; what a stream made them grow past it goes back
// on the first poll that finds nothing.
inline constexpr std::size_t kQuietBufferBytes = kChunk;

class OutputQueue {
public:
    void append(std::string_view bytes) { bytes_.append(bytes); }
    // The next bytes to hand to the driver, at most one chunk.
    std::string_view front() const;
    // The driver took `count` bytes from the front.
    void consume(std::size_t count);
    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    void clear();

private:
    std::string bytes_;
    std::size_t head_ = 0;  // bytes of `bytes_` already taken
};

}  // namespace serial
