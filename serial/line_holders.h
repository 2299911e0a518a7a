// Who else is using a line, found without opening it. flock and TIOCEXCL stop only programs
// that use them; a modem manager probing a new device, a getty or a shell on a pty simply has the
// device open, and taking the line from under it garbles both sides.
//
// Linux only: the answers come from /proc and from the UUCP lock directories. /proc shows this
// user the descriptors of its own processes only (root sees them all), and every process's
// controlling terminal.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial_port.h"

namespace serial {

struct LineHolder {
    std::string program;  // empty when the process hides its name from this user
    pid_t pid = 0;
};

// "ModemManager, PID 812", or "PID 812" when the name cannot be read.
std::string describeHolders(const std::vector<LineHolder>& holders);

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

// Where the check looks. Tests point it at folders of their own.
struct LinePlaces {
    std::vector<std::string> lockDirectories{"/run/lock", "/var/lock"};
    // Where other names of a line live (udev's symlinks, /dev/serial/by-id), for lock files
    // that another program named after the path it used.
    std::string devices = "/dev";
};

// Refusal of the line at `path` before it is opened: Busy (with the holders named in
// Error::holder) when another process holds a live UUCP lock on it, has it open or has it as
// its controlling terminal; SystemConsole when it is the system console; NotASerialPort for a
// pseudo-terminal master. Ok when nothing speaks against it or `path` is no character device
// (the open reports that).
Error checkLineBeforeOpening(const std::string& path, const LinePlaces& places = {});

// The parts of the check, for the tests.

// Processes other than this one with a descriptor on the device `node` (from stat()) stands
// for, or with it as their controlling terminal, in order of PID, as far as the search gets by
// `deadline`. A process that also holds the master of that pty is its far end, the device side,
// and no holder. Processes whose descriptors this user may not read are judged by their
// controlling terminal alone.
std::vector<LineHolder> processesUsing(const struct stat& node,
                                       std::chrono::steady_clock::time_point deadline =
                                           std::chrono::steady_clock::now() + kHolderSearchTime);

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the name other programs lock.
std::string lockFileName(const std::string& canonicalPath);

// The live process named by a lock file `name` in one of `directories`. A lock whose process is
// gone is stale and holds nothing; so is anything but a small regular file. A folder this user may
// search but not list (mode 1733 or 0711) still gives up a lock asked for by name.
std::optional<LineHolder> liveLockHolder(const std::string& name,
                                         const std::vector<std::string>& directories);

// The PID a lock file holds: ASCII digits, often padded with spaces ("%10d\n") and often followed
// by the program's name and its user (minicom's "%10ld minicom %.20s\n"), or the binary int of old
// Kermit and UUCP. 0 when it is neither.
pid_t lockFilePid(std::string_view content);

// Whether `device` is one of the consoles listed in `consoles` (the text of /proc/consoles).
bool listedAsConsole(dev_t device, std::string_view consoles);

// Whether a terminal driver owns `device`, by `drivers` (the text of /proc/tty/drivers).
bool ownedByTerminalDriver(dev_t device, std::string_view drivers);

}  // namespace serial
