// The look through /proc for processes that have a line open or as their controlling terminal.
// /proc shows this user the descriptors of its own processes only (root sees them all), and
// every process's controlling terminal.
// A part of checkLineBeforeOpening() (line_holders.h), which alone uses it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace serial {

// Processes other than this one with a descriptor on the device `node` (from stat()) stands
// for, or with it as their controlling terminal, in order of PID, as far as the search gets by
// `deadline`. Controlling terminals are looked at first, by session, oldest first; then the
// descriptors of the newest processes. A process that also holds the master of that pty is its
// far end, the device side, and no holder. Processes whose descriptors this user may not read
// are judged by their controlling terminal alone.
std::vector<pid_t> processesUsing(const struct stat& node,
                                  std::chrono::steady_clock::time_point deadline);

// The name of process `pid` from /proc/PID/comm, which every user may read unless /proc is
// mounted with hidepid; empty when it cannot be read.
std::string programName(pid_t pid);

}  // namespace serial
