// UUCP lock files: the lock a program that uses them leaves in /run/lock (or /var/lock) while it
// has a line, named after the path it used ("LCK..ttyUSB0", "LCK..pts_3") and holding its PID.
// A part of checkLineBeforeOpening() (line_holders.h), which alone uses it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace serial {

// The live process, other than this one, that a lock on the line at `path` (whose node is `node`)
// names in one of `directories`. Locks under the line's own names (the path given and the node
// it leads to) are asked for by name, however full the folders are; then every lock in the
// folders is asked which device it stands for, by its name under `devices`, until
// `listingTime` runs out. A lock whose process is gone is stale and holds nothing; so is anything
// but a small regular file.
std::optional<pid_t> lockingProcess(const std::string& path, const struct stat& node,
                                    const std::vector<std::string>& directories,
                                    const std::string& devices,
                                    std::chrono::milliseconds listingTime);

}  // namespace serial
