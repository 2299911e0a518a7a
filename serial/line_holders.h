// Who else is using a line, found without opening it. flock and TIOCEXCL stop only programs
// that use them; a modem manager probing a new device, a getty or a shell on a pty simply has the
// device open, and taking the line from under it garbles both sides.
//
// Linux only: the answers come from /proc and from the UUCP lock directories. /proc shows this
// user the descriptors of its own processes only (root sees them all), and every process's
// controlling terminal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "serial_port.h"

namespace serial {

// How long the look through /proc may take at each open. Reading every descriptor on a machine
// with 10 000 processes takes seconds, and the click waits for it, so the look first finds the
// controlling terminals (a getsid() per process, one small file per session), then reads the
// descriptors of the newest processes first, and stops here; what it did not reach is left to
// flock and TIOCEXCL.
inline constexpr std::chrono::milliseconds kHolderSearchTime{50};

// How long the listing of the lock folders may take, apart from the look through /proc: any user
// may fill those folders, and must not be able to spend the other look's time. Locks under the
// line's own names are read by name before it, outside either bound.
inline constexpr std::chrono::milliseconds kLockListingTime{20};

// Where the check looks. Tests point it at folders and tables of their own.
struct LinePlaces {
    std::vector<std::string> lockDirectories{"/run/lock", "/var/lock"};
    // Where other names of a line live (udev's symlinks, /dev/serial/by-id), for lock files
    // that another program named after the path it used.
    std::string devices = "/dev";
    // The kernel's tables of the consoles and of the terminal drivers.
    std::string consoles = "/proc/consoles";
    std::string terminalDrivers = "/proc/tty/drivers";
};

// Refusal of the line at `path` before it is opened: Busy when another process holds a live
// UUCP lock on it, has it open or has it as its controlling terminal, with the first three named
// in Error::holder ("ModemManager, PID 812; PID 900", a process that hides its name from this
// user by its number alone); SystemConsole when it is the system console; NotASerialPort for a
// pseudo-terminal master. Ok when nothing speaks against it or `path` is no character device
// (the open reports that).
Error checkLineBeforeOpening(const std::string& path, const LinePlaces& places = {});

}  // namespace serial
