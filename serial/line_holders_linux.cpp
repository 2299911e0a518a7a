#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "line_holders.h"
#include "lock_files.h"
#include "proc_holders.h"
#include "small_file.h"
#include "tty_devices.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// More names than this make the message unreadable; the first ones are enough to act on.
constexpr std::size_t kHoldersNamed = 3;

Error busy(const std::vector<pid_t>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size() && i < kHoldersNamed; ++i) {
        if (!text.empty()) {
            text += "; ";
        }
        if (const std::string program = programName(holders[i]); !program.empty()) {
            text += program + ", ";
        }
        text += "PID " + std::to_string(holders[i]);
    }
    return Error{Status::Busy, std::strerror(EBUSY), text};
}

}  // namespace

Error checkLineBeforeOpening(const std::string& path, const LinePlaces& places) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return {};
    }
    const dev_t device = st.st_rdev;
    if (isPtyMaster(device)) {
        return Error{Status::NotASerialPort, std::strerror(ENOTTY)};
    }
    if (isConsoleMultiplexer(device) ||
        listedAsConsole(device, readSmallFile(places.consoles, 4096))) {
        return Error{Status::SystemConsole, {}};
    }
    // The scan is for lines, and everyone has /dev/null open; the open finds out what it is.
    if (!ownedByTerminalDriver(device, readSmallFile(places.terminalDrivers, 64 * 1024))) {
        return {};
    }
    // A lock file is cheap to read and names its holder whoever the holder is. Each look has a
    // time of its own, so that a folder full of junk cannot use up the look through /proc.
    if (const std::optional<pid_t> locker =
            lockingProcess(path, st, places.lockDirectories, places.devices, kLockListingTime)) {
        return busy({*locker});
    }
    if (const std::vector<pid_t> holders = processesUsing(st, Clock::now() + kHolderSearchTime);
        !holders.empty()) {
        return busy(holders);
    }
    return {};
}

}  // namespace serial
