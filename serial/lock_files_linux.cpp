#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "lock_files.h"
#include "small_file.h"
#include "tty_devices.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// A PID in ASCII with a program's name and a user after it fits with room to spare.
constexpr std::size_t kLockFileLimit = 256;

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3: the name other programs lock.
std::string lockFileName(const std::string& canonicalPath) {
    std::string name = canonicalPath;
    if (name.rfind("/dev/", 0) == 0) {
        name.erase(0, 5);
    } else if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

bool isLockSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The PID a lock file holds: ASCII digits, often padded with spaces ("%10d\n") and often followed
// by the program's name and its user (minicom's "%10ld minicom %.20s\n"), or the binary int of old
// Kermit and UUCP. 0 when it is neither.
pid_t lockFilePid(std::string_view content) {
    // A text lock holds no NUL, and the binary int of any PID does: PIDs stay below 2^22.
    if (content.size() == sizeof(int) && content.find('\0') != std::string_view::npos) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? static_cast<pid_t>(binary) : 0;
    }
    std::size_t at = content.find_first_not_of(" \t");
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::size_t digits = at;
    long long pid = 0;
    while (at < content.size() && at - digits < 10 && content[at] >= '0' && content[at] <= '9') {
        pid = pid * 10 + (content[at++] - '0');
    }
    const bool text = at > digits && (at == content.size() || isLockSpace(content[at]));
    return text && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid)
                                                                       : 0;
}

bool processIsAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The live process a lock file `name` in the folder `dir` names, if it is a lock at all.
std::optional<pid_t> liveLockIn(int dir, const char* name) {
    char content[kLockFileLimit + 1];
    const ssize_t length = readSmallFile(dir, name, content, kLockFileLimit);
    if (length <= 0) {
        return std::nullopt;
    }
    const pid_t pid = lockFilePid(std::string_view(content, static_cast<std::size_t>(length)));
    if (pid > 0 && pid != ::getpid() && processIsAlive(pid)) {
        return pid;
    }
    return std::nullopt;
}

// The device paths a lock named "LCK..<name>" may stand for: the node or udev's symlink under
// /dev (with "_" for "/", as in LCK..pts_3), or one of the by-id and by-path links by its own
// name. Anyone may name a lock, so a name that would climb out of /dev stands for nothing there.
std::vector<std::string> pathsLockedAs(const std::string& devices, const std::string& name) {
    std::string nested = name;
    std::replace(nested.begin(), nested.end(), '_', '/');
    if (("/" + nested + "/").find("/../") != std::string::npos) {
        return {};
    }
    return {devices + "/" + name, devices + "/" + nested, devices + "/serial/by-id/" + name,
            devices + "/serial/by-path/" + name};
}

// The lock folders, each once (/var/lock is often /run/lock), opened for search only: a lock is
// read by name with search permission alone, which is all a folder of mode 1733 or 0711 gives
// those who may not list it.
class LockFolders {
public:
    explicit LockFolders(const std::vector<std::string>& directories) {
        std::vector<std::pair<dev_t, ino_t>> seen;
        for (const std::string& directory : directories) {
            const int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat st {};
            if (dir >= 0 && ::fstat(dir, &st) == 0 &&
                std::find(seen.begin(), seen.end(), std::pair(st.st_dev, st.st_ino)) ==
                    seen.end()) {
                seen.emplace_back(st.st_dev, st.st_ino);
                fds_.push_back(dir);
            } else if (dir >= 0) {
                ::close(dir);
            }
        }
    }
    ~LockFolders() {
        for (const int dir : fds_) {
            ::close(dir);
        }
    }
    LockFolders(const LockFolders&) = delete;
    LockFolders& operator=(const LockFolders&) = delete;
    const std::vector<int>& fds() const { return fds_; }

private:
    std::vector<int> fds_;
};

// The names a lock on the line itself has: after the path given, and after the node it leads to.
std::vector<std::string> ownLockNames(const std::string& path) {
    std::vector<std::string> names{lockFileName(path)};
    char canonical[PATH_MAX];
    if (::realpath(path.c_str(), canonical) && lockFileName(canonical) != names.front()) {
        names.push_back(lockFileName(canonical));
    }
    return names;
}

// A lock under one of `names`, asked for by name: however full the folders are.
std::optional<pid_t> lockUnderOwnNames(const std::vector<std::string>& names,
                                       const LockFolders& folders) {
    for (const int dir : folders.fds()) {
        for (const std::string& name : names) {
            if (auto holder = liveLockIn(dir, name.c_str())) {
                return holder;
            }
        }
    }
    return std::nullopt;
}

// A lock under another name of the line, found by asking each lock in the folders which device it
// stands for. Any user may fill the folders, so the listing stops at `deadline`; a folder this
// user may not list is passed over.
std::optional<pid_t> lockUnderOtherNames(const std::vector<std::string>& names,
                                         const struct stat& node, const std::string& devices,
                                         const LockFolders& folders, Clock::time_point deadline) {
    for (const int dir : folders.fds()) {
        const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (copy >= 0 && !listing) {
            ::close(copy);
        }
        std::optional<pid_t> holder;
        while (listing && !holder && Clock::now() < deadline) {
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                break;
            }
            const std::string name = entry->d_name;
            if (name.rfind("LCK..", 0) != 0 || name.size() == 5 ||
                std::find(names.begin(), names.end(), name) != names.end()) {
                continue;
            }
            for (const std::string& candidate : pathsLockedAs(devices, name.substr(5))) {
                struct stat other {};
                if (::stat(candidate.c_str(), &other) == 0 && sameLine(other, node)) {
                    holder = liveLockIn(dir, entry->d_name);
                    break;
                }
            }
        }
        if (listing) {
            ::closedir(listing);
        }
        if (holder) {
            return holder;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<pid_t> lockingProcess(const std::string& path, const struct stat& node,
                                    const std::vector<std::string>& directories,
                                    const std::string& devices,
                                    std::chrono::milliseconds listingTime) {
    const std::vector<std::string> names = ownLockNames(path);
    const LockFolders folders(directories);
    if (auto holder = lockUnderOwnNames(names, folders)) {
        return holder;
    }
    return lockUnderOtherNames(names, node, devices, folders, Clock::now() + listingTime);
}

}  // namespace serial
