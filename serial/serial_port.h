// The serial port component: one line, 9600 8N1, no handshaking, polled, with a bounded receive
// buffer that a receiving thread of the port's own fills between polls, so the line is read as
// fast as the device sends whatever the window is busy with.
//
// This header carries no OS types so the window and the tests see the same face on every
// platform. serial_port.cpp holds what every platform shares; serial_port_posix.cpp and
// serial_port_win.cpp hold only the OS work.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "output_queue.h"
#include "watcher.h"

namespace serial {

// What went wrong, as a kind the window can turn into a message, plus the OS's own text.
enum class Status {
    Ok,
    InvalidPortNumber,  // outside 1..6; 0 means no entry was chosen
    NoSuchPort,
    PermissionDenied,
    Busy,             // another program holds the line
    SystemConsole,    // the kernel's console: its messages and login use the line
    NotASerialPort,   // exists, but is no terminal device
    SettingsRefused,  // the driver would not take 9600 8N1
    DeviceGone,       // hang-up or I/O error on an open line
    NotOpen,          // a read or write asked of a closed port
    Other,
};

// Who besides its owner may open a device node, for the advice on a refused open.
struct DeviceAccess {
    bool known = false;         // false when the node could not be looked at
    std::string group;          // the group that owns it
    bool groupMayOpen = false;  // its members may both read and write it
};

struct [[nodiscard]] Error {
    Error(Status kind = Status::Ok, std::string text = {}, std::string heldBy = {})
        : status(kind), systemText(std::move(text)), holder(std::move(heldBy)) {}

    Status status = Status::Ok;
    std::string systemText;  // strerror() or FormatMessage() text captured at the failure
    // The POSIX errno behind it, 0 when there is none; strerror() speaks English, so the window
    // words the number itself.
    int errorNumber = 0;
    // For Busy: who has the line, e.g. "ModemManager, PID 812"; empty when no process this
    // user may see could be named.
    std::string holder;
    // For PermissionDenied: the node's group, looked at when the open was refused. Never known
    // on Windows, which refuses an open for being in use, not for permission.
    DeviceAccess access;

    bool ok() const { return status == Status::Ok; }
    explicit operator bool() const { return !ok(); }  // true when something went wrong
};

// Port numbers 1..6 map to these device paths, in order.
inline constexpr std::size_t kPortCount = 6;
using PortTable = std::array<std::string, kPortCount>;

// The table fixed when the program is built.
const PortTable& builtInPortTable();

// The system the component is built for, for texts that say how it behaves.
enum class System { Posix, Windows };
#ifdef _WIN32
inline constexpr System kThisSystem = System::Windows;
#else
inline constexpr System kThisSystem = System::Posix;
#endif

// For a program about to end by a signal, when the orderly close cannot run: gives every open
// line its saved settings back and ends its exclusive claim. Only async-signal-safe calls, so a
// signal handler may make it. Nothing to do on Windows, which ends no program that way.
void restoreOpenLinesNow() noexcept;

// The receive buffer's bound: a second of a device printing at 1 MB/s; at 115200 baud, a minute
// and a half. Where it fills, the caller told by whenFull() takes it at once, and the line goes
// on into the room that caller's last read had; without one, the device is held back until
// input() makes room. Either way a device nobody reads cannot grow the program.
inline constexpr std::size_t kReceiveBufferBytes = 1 << 20;
// Room a quiet line keeps in its receive buffers; what a stream made them grow past it goes back
// on the first poll that finds nothing.
inline constexpr std::size_t kQuietBufferBytes = 64 * 1024;

// How long whenSent() waits for what was sent to go out: a close or a disconnect asks after it.
inline constexpr std::chrono::milliseconds kCloseDrainLimit{1000};
// How often that wait looks at what still waits to go out.
inline constexpr std::chrono::milliseconds kSendCheckInterval{20};
// What the line carries in a second at 9600 8N1, ten bits to a byte.
inline constexpr std::size_t kLineBytesPerSecond = 960;

// Whether `pending` bytes may still go out in `left`, which decides whether the wait goes on: at
// the line's own speed, or at the pace it has kept so far (`sent` bytes in `elapsed`), which a
// USB board that ignores the speed beats.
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

class SerialPort {
public:
    // A thread of the port's own reads the line while it is open; through `watcher`, which must
    // outlive the port, the owner's thread writes queued output as the line takes it and hears
    // of a full receive buffer or a fault. Every call is the owner's thread's.
    SerialPort(PortTable table, Watcher& watcher);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Takes effect at the next open; an open line stays on the port it was opened on.
    void setCommPort(std::int16_t number);
    std::int16_t commPort() const { return commPort_; }

    // Device path the port number maps to, or empty when the number is out of range.
    std::string devicePath() const;

    // Opening an open port succeeds and does nothing.
    Error open();
    // Releases the line at once, throwing away what still waits to go out (pendingOutput());
    // returns how much that was. Closing a closed port throws away nothing. A caller that must
    // not lose output first lets whenSent() wait.
    std::size_t close();
    // open() for true, close() for false.
    Error setPortOpen(bool open);

    // Queues the bytes behind earlier output and writes what the driver takes now; never blocks.
    // The rest goes out as the line takes it. A fault met on the way comes back from input().
    Error output(std::string_view bytes);
    // Bytes handed to output() that have not gone out yet: the port's queue and what the driver
    // still holds for the line (all but a UART's own FIFO of a few bytes).
    std::size_t pendingOutput() const;
    // Waits through the watcher, holding up nobody, for what pendingOutput() counts to go out,
    // for at most kCloseDrainLimit; then calls `done` with what still waits, 0 once it all went.
    // It stops early, at the first look, when the line's pace shows the rest cannot go in the
    // time left. Closing the port ends the wait without a call, and so does a fault, which
    // input() reports; a second call starts the wait again for the new `done`.
    void whenSent(std::function<void(std::size_t unsent)> done);
    // Holds what waits to go out where it is, the driver's bytes too where the driver can stop
    // the line (as a received XOFF would), so that a count of it told to the user stays true
    // until the answer; false lets it go on. Closing the port ends the hold.
    void holdOutput(bool hold);

    // Everything received since the previous call, without waiting; empty when nothing came.
    // A hang-up or read or write fault seen between calls comes back here, after the bytes that
    // arrived before it, and on every call after until the port is closed.
    Error input(std::string& received);
    // For a caller busy with a long read between two input() calls: a receive buffer that
    // filled meanwhile goes to the whenFull() caller now, not after the read, so a fast device
    // is not held back for its length.
    void keepUp();
    // `full` is called when the receive buffer reaches kReceiveBufferBytes between the caller's
    // input() calls (from a wake-up of the watcher or from keepUp()), for the caller to take
    // it there with input(): a fast device then never waits for the next poll. A call that
    // takes nothing leaves the device held back until input() does. It must not close the
    // port, since a wake-up of the watcher's may be running it. Empty: no call.
    void whenFull(std::function<void()> full) { whenFull_ = std::move(full); }

    // Stands in for a driver that silently keeps other settings: after the line settings are
    // applied and read back, a check that returns false fails the open as SettingsRefused.
    void setSettingsCheck(std::function<bool()> check) { settingsCheck_ = std::move(check); }

private:
    struct Line;  // the backend's open-line state
    struct LineDeleter {
        void operator()(Line* line) const;  // in the backend, where Line is complete
    };

    void startWatching();
    // The receiving thread: waits for bytes, reads them into received_ while it has room, and
    // wakes the owner's thread when it fills, needs more room, or the line fails.
    void receive();
    Error startReceiving();
    void stopReceiving();
    // The owner's wake-up from the receiving thread: a full buffer to hand over, one to grow, or
    // a fault.
    void attend();
    // Hands the owner's thread what the reader left it: a fault, a full buffer or one to grow.
    void serveReceiver();
    void tellFull();
    // What the reader may fill received_ to without allocating, under receiving_.
    std::size_t readableRoom() const;
    void writeMore();
    void updateWatches();
    // The send wait's clock: sees whether what waits went out, or cannot in time.
    void checkSending();

    // The backend: one file per OS.
    Error openLine(const std::string& path);
    // Throws away what is left and restores the line; returns the bytes thrown away.
    std::size_t closeLine();
    // Hands the queue to the driver until it stops taking bytes.
    Error writeQueue();
    // Whether a write waits for the line: the queue on POSIX, the write in flight on Windows.
    bool writing() const;
    // On the receiving thread: blocks until bytes arrive, the line hangs up, or wakeReceiver()
    // is called.
    Error waitForInput();
    // On the receiving thread, after waitForInput(): appends what the driver holds to
    // `received` until it is `limit` long; never waits. On POSIX finding nothing means a hang-up.
    Error readLine(std::string& received, std::size_t limit);
    // Ends the receiving thread's waitForInput(), from the owner's thread.
    void wakeReceiver();
    // The receiving thread's call to the owner: signals ownerWakeHandle() until
    // settleOwnerWake() is called, on the owner's thread, before it looks at what changed.
    void wakeOwner();
    void settleOwnerWake();
    // What the watches wait on while the line is open: the owner's wake-up, and the descriptor
    // on POSIX or the event of the write in flight on Windows.
    std::intptr_t ownerWakeHandle() const;
    std::intptr_t outputWaitHandle() const;
    // Bytes the driver is still working on from the queue's front (Windows' write in flight).
    std::size_t inFlight() const;
    // Bytes the driver holds for the line besides those, never waited for.
    std::size_t inDriver() const;
    // Stops or restarts the driver's sending, for holdOutput().
    void stopLine(bool stop);

    PortTable table_;
    Watcher& watcher_;
    std::int16_t commPort_ = 1;
    std::function<bool()> settingsCheck_;
    OutputQueue queue_;
    std::function<void()> whenFull_;
    bool telling_ = false;  // inside whenFull_, which is not called again meanwhile
    Error fault_;           // a hang-up or error seen between calls, kept until the port closes
    std::function<void(std::size_t)> whenSent_;  // the send wait's `done`
    std::chrono::steady_clock::time_point sendWaitStart_;
    std::size_t pendingAtSendWait_ = 0;
    bool held_ = false;  // holdOutput(): nothing more is handed to the driver
    std::unique_ptr<Line, LineDeleter> line_;
    // Shared with the receiving thread, under receiving_.
    std::mutex receiving_;
    std::condition_variable roomMade_;  // the receiving thread waits on it while it has no room
    std::string received_;              // read and not yet taken by input()
    Error readFault_;                   // the receiving thread's fault; it reads no more after it
    bool stopping_ = false;
    std::thread receiver_;
    // Declared after line_, so they go first: a watch must never outlive its handle.
    std::unique_ptr<Watch> wakeWatch_;
    std::unique_ptr<Watch> writeWatch_;
    std::unique_ptr<Watch> sendClock_;
};

}  // namespace serial
