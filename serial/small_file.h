// The one reader of small files for the look at who holds a line: /proc's files (which report a
// size of 0 and are read to their end) and lock files, which sit in a folder every user may
// write to.
// A part of checkLineBeforeOpening() (line_holders.h), which alone uses it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace serial {

// Never waits (a FIFO), never follows a symlink (to a FIFO, a terminal), never takes a terminal
// as this process's controlling one, and reads only a regular file of at most `capacity` bytes.
// The text lands in `buffer` (`capacity` + 1 bytes) with a NUL after it; returns its length, or
// -1 for anything else. With `whole` false a longer /proc file is cut at `capacity` instead.
ssize_t readSmallFile(int dir, const char* path, char* buffer, std::size_t capacity,
                      bool whole = true);

// The file at `path`, cut at `capacity`; empty when it cannot be read.
std::string readSmallFile(const std::string& path, std::size_t capacity);

}  // namespace serial
