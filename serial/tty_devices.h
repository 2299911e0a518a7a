// What a device number says about a terminal: the kernel's fixed numbers for its pty ends and
// consoles, and its tables of consoles and terminal drivers.
// A part of checkLineBeforeOpening() (line_holders.h), which alone uses it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

namespace serial {

// /dev/ptmx or a pty master of either kind: opening one makes a new pty, no line.
bool isPtyMaster(dev_t device);
// /dev/ptmx alone, which every descriptor on a Unix98 pty master stands for.
bool isPtyMultiplexer(dev_t device);
bool isPtySlave(dev_t device);
// /dev/console, which writes wherever the system's console messages go.
bool isConsoleMultiplexer(dev_t device);

// The pty's number within its devpts instance, as /dev/pts/N names it.
unsigned ptyIndex(dev_t slave);

// Whether `st` is the same line as `node`: pty numbers belong to one devpts instance (a
// container has its own), so a pty must also live on the same file system.
bool sameLine(const struct stat& st, const struct stat& node);

// Whether `device` is one of the consoles listed in `consoles` (the text of /proc/consoles).
bool listedAsConsole(dev_t device, std::string_view consoles);

// Whether a terminal driver owns `device`, by `drivers` (the text of /proc/tty/drivers).
bool ownedByTerminalDriver(dev_t device, std::string_view drivers);

}  // namespace serial
