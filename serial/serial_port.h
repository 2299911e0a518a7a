// The serial port component: one line, 9600 8N1, no handshaking, polled, with a bounded receive
// buffer that a watcher can fill between polls.
//
// This header carries no OS types so the window and the tests see the same face on every
// platform. serial_port.cpp holds what every platform shares; serial_port_posix.cpp and
// serial_port_win.cpp hold only the OS work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "output_queue.h"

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

struct [[nodiscard]] Error {
    Error(Status kind = Status::Ok, std::string text = {}, std::string heldBy = {})
        : status(kind), systemText(std::move(text)), holder(std::move(heldBy)) {}

    Status status = Status::Ok;
    std::string systemText;  // strerror() or FormatMessage() text captured at the failure
    // For Busy: who has the line, e.g. "ModemManager, PID 812"; empty when no process this
    // user may see could be named.
    std::string holder;

    bool ok() const { return status == Status::Ok; }
    explicit operator bool() const { return !ok(); }  // true when something went wrong
};

// Port numbers 1..6 map to these device paths, in order.
inline constexpr std::size_t kPortCount = 6;
using PortTable = std::array<std::string, kPortCount>;

// The table fixed when the program is built.
const PortTable& builtInPortTable();

// Group that owns a device node, for the "join this group" hint; empty when unknown.
std::string deviceOwnerGroup(const std::string& path);

class SerialPort {
public:
    explicit SerialPort(PortTable table = builtInPortTable());
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Takes effect at the next open; an open line stays on the port it was opened on.
    void setCommPort(std::int16_t number);
    std::int16_t commPort() const { return commPort_; }

    // Device path a port number maps to, or empty when the number is out of range.
    std::string devicePathOf(std::int16_t number) const;
    std::string devicePath() const { return devicePathOf(commPort_); }

    // Opening an open port succeeds and does nothing.
    Error open();
    // Lets queued output reach the line for a bounded time, then releases it. Returns the bytes
    // that had to be thrown away; closing a closed port throws away nothing.
    std::size_t close();
    // open() for true, close() for false.
    Error setPortOpen(bool open);
    bool portOpen() const { return line_ != nullptr; }

    // Queues the bytes behind earlier output and writes what the driver takes now; never blocks.
    Error output(std::string_view bytes);
    // Writes more of the queue; call when the line is writable again.
    Error flushOutput();
    // Bytes handed to output() that have not reached the driver yet.
    std::size_t pendingOutput() const;

    // Everything received since the previous call, without waiting; empty when nothing came:
    // what gather() took into the receive buffer, then what the driver still holds. Reads at
    // most what was buffered when the call started, so a flooding device cannot hold it up. A
    // hang-up that gather() saw comes back here, after the bytes that arrived before it, and
    // on every call after until the port is closed.
    Error input(std::string& received);

    // Takes what the driver holds into the receive buffer, up to its bound; call when
    // readWaitHandle() signals. A fault it sees is kept for input().
    void gather();
    // What to wait on before calling gather(): on POSIX the descriptor, to become readable; on
    // Windows the event of the wait for received bytes. -1 while the buffer is full (so the
    // driver's buffer fills and holds the device back until input() makes room), once a fault
    // was seen, and while closed.
    std::intptr_t readWaitHandle() const;
    // Whether a watcher waits on readWaitHandle() now and calls gather() when it signals. While
    // one does, an input() that finds the buffer empty leaves the line alone, so an idle poll
    // makes no system call; without one, every input() asks the driver. A full buffer, a fault
    // and closing each end the watch, as readWaitHandle() turns -1.
    void setInputWatched(bool watched);

    // Stands in for a driver that silently keeps other settings: after the line settings are
    // applied and read back, a check that returns false fails the open as SettingsRefused.
    void setSettingsCheck(std::function<bool()> check) { settingsCheck_ = std::move(check); }

    // The OS handle of the open line (a file descriptor on POSIX, a HANDLE on Windows); -1
    // while closed.
    std::intptr_t nativeHandle() const;
    // What to wait on before calling flushOutput() again, while output is queued: on POSIX the
    // descriptor, to become writable; on Windows the event of the write in progress, to be
    // signalled. -1 when nothing is queued.
    std::intptr_t writeWaitHandle() const;

private:
    struct Line;  // the backend's open-line state
    struct LineDeleter {
        void operator()(Line* line) const;  // in the backend, where Line is complete
    };

    // The backend: one file per OS.
    Error openLine(const std::string& path);
    // Drains for a bounded time and restores the line; returns the bytes thrown away.
    std::size_t closeLine();
    // Hands the queue to the driver until it stops taking bytes.
    Error writeQueue();
    // Appends what the driver holds to `received` until it is `limit` long; never waits.
    // `woken`: the watcher signalled, so finding nothing may mean a hang-up.
    Error readLine(std::string& received, std::size_t limit, bool woken);
    // Makes readWaitHandle() signal when bytes arrive: on Windows a pending read of one byte,
    // which readLine() collects first; on POSIX the descriptor needs nothing.
    Error awaitInput();
    std::intptr_t inputWaitHandle() const;
    // Bytes the driver is still working on from the queue's front (Windows' write in flight).
    std::size_t inFlight() const;

    PortTable table_;
    std::int16_t commPort_ = 1;
    std::function<bool()> settingsCheck_;
    OutputQueue queue_;
    std::string received_;  // gathered and not yet taken by input()
    Error fault_;           // a hang-up or error gather() saw, kept until the port is closed
    bool inputWatched_ = false;
    std::unique_ptr<Line, LineDeleter> line_;
};

}  // namespace serial
