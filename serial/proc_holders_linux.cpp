#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "proc_holders.h"
#include "small_file.h"
#include "tty_devices.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kDevptsMagic = 0x1cd1;  // DEVPTS_SUPER_MAGIC, include/uapi/linux/magic.h
// Descriptors read between two looks at the clock.
constexpr int kDescriptorsPerClockCheck = 64;

bool isAllDigits(const char* text) {
    return *text != '\0' &&
           std::all_of(text, text + std::strlen(text), [](char c) { return c >= '0' && c <= '9'; });
}

// "PID/what" under /proc, for the *at() calls.
struct ProcPath {
    ProcPath(const char* pid, const char* what) {
        std::snprintf(text.data(), text.size(), "%s/%s", pid, what);
    }
    std::array<char, sizeof(dirent::d_name) + PATH_MAX> text;
    const char* c_str() const { return text.data(); }
};

// A process's session and controlling terminal, from /proc/PID/stat.
struct SessionTerminal {
    pid_t session = 0;
    std::optional<dev_t> terminal;  // none when it has no controlling terminal
};

std::optional<SessionTerminal> sessionTerminal(int proc, const char* pid) {
    char stat[512];
    if (readSmallFile(proc, ProcPath(pid, "stat").c_str(), stat, sizeof stat - 1, false) <= 0) {
        return std::nullopt;
    }
    // The program name in parentheses may hold spaces and parentheses itself; after it come
    // the state, the parent, the group, the session and the terminal.
    const char* field = std::strrchr(stat, ')');
    SessionTerminal found;
    for (int skip = 0; field && skip < 5; ++skip) {
        field = std::strchr(field + 1, ' ');
        if (field && skip == 3) {
            found.session = static_cast<pid_t>(std::strtol(field, nullptr, 10));
        }
    }
    if (!field) {
        return std::nullopt;
    }
    // The kernel's encoding of device numbers.
    const auto encoded = static_cast<unsigned long>(std::strtol(field, nullptr, 10));
    if (encoded != 0) {
        const auto major = static_cast<unsigned>((encoded >> 8) & 0xfff);
        const auto minor = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
        found.terminal = makedev(major, minor);
    }
    return found;
}

std::optional<dev_t> fileSystemOf(int dir, const char* path) {
    struct stat st {};
    if (::fstatat(dir, path, &st, 0) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}

// The devpts instance a process finds next to `directory`: what /dev/pts is in its own mount
// namespace, whichever that is; nothing when this user may not look. The kernel names another
// process's open file from our own root where it can, so a folder missing from that process's
// view is a chroot's, found from here.
std::optional<dev_t> devptsBeside(int proc, const char* pid, const std::string& directory) {
    const std::string pts = std::string(pid) + "/root" + directory + "/pts";
    if (auto instance = fileSystemOf(proc, pts.c_str()); instance || errno != ENOENT) {
        return instance;
    }
    return fileSystemOf(AT_FDCWD, (directory + "/pts").c_str());
}

// Whether the process `pid` has the line as its controlling terminal; with `asLeader`, also
// whether it leads its session, whose terminal it then is. A controlling terminal is known by
// number only: a pty number means this line's pty only for a process whose /dev/pts is this
// line's devpts instance.
bool hasAsControllingTerminal(int proc, const char* pid, const struct stat& node,
                              bool asLeader = false) {
    const std::optional<SessionTerminal> found = sessionTerminal(proc, pid);
    if (!found || found->terminal != node.st_rdev ||
        (asLeader && found->session != static_cast<pid_t>(std::strtol(pid, nullptr, 10)))) {
        return false;
    }
    return !isPtySlave(node.st_rdev) || devptsBeside(proc, pid, "/dev") == node.st_dev;
}

// The pty a master descriptor drives, from the "tty-index:" line the kernel gives in its
// fdinfo; nothing where the kernel is too old to say.
std::optional<unsigned> masterPtyIndex(int proc, const char* pid, const char* descriptor) {
    const std::string path = std::string("fdinfo/") + descriptor;
    char info[512];
    if (readSmallFile(proc, ProcPath(pid, path.c_str()).c_str(), info, sizeof info - 1, false) <=
        0) {
        return std::nullopt;
    }
    const char* line = std::strstr(info, "tty-index:");
    if (!line) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::strtoul(line + std::strlen("tty-index:"), nullptr, 10));
}

// Whether the master descriptor `descriptor` (a ptmx) drives the pty `node`: the same number in
// the same devpts instance. The kernel finds the instance as the ptmx node's own file system
// when that is a devpts, else as the "pts" folder beside the node in the opener's mount
// namespace. Both are asked through the process's own view, never by comparing paths with ours.
bool drivesThisPty(int proc, const char* pid, int fds, const char* descriptor,
                   const struct statx& master, const struct stat& node) {
    if (masterPtyIndex(proc, pid, descriptor) != ptyIndex(node.st_rdev)) {
        return false;
    }
    if (makedev(master.stx_dev_major, master.stx_dev_minor) == node.st_dev) {
        return true;
    }
    const std::string link = "/proc/" + std::string(pid) + "/fd/" + descriptor;
    struct statfs fileSystem {};
    if (::statfs(link.c_str(), &fileSystem) != 0 || fileSystem.f_type == kDevptsMagic) {
        return false;  // another instance's own ptmx
    }
    char opened[PATH_MAX];
    const ssize_t length = ::readlinkat(fds, descriptor, opened, sizeof opened - 1);
    if (length <= 0 || opened[0] != '/') {
        return false;
    }
    std::string directory(opened, static_cast<std::size_t>(length));
    directory.erase(directory.rfind('/'));
    return devptsBeside(proc, pid, directory) == node.st_dev;
}

// What the process's descriptors hold of the device `node` stands for: the line itself, and
// for a pty also its master, which makes the process the pty's far end.
struct DescriptorUse {
    bool line = false;
    bool master = false;
    bool cut = false;  // the time ran out before every descriptor was read
};

// One system call per descriptor, one more per pty master, and a look at the clock now and
// then: a process may hold a hundred thousand descriptors.
DescriptorUse descriptorUse(int proc, const char* pid, const struct stat& node,
                            Clock::time_point deadline) {
    DescriptorUse use;
    const int fds = ::openat(proc, ProcPath(pid, "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        return use;  // another user's process, or gone meanwhile
    }
    const bool pty = isPtySlave(node.st_rdev);
    alignas(dirent64) char entries[8192];
    // Done once the line is found, or for a pty its master, which settles it either way.
    const auto done = [&] { return use.master || (use.line && !pty); };
    int untilClockCheck = kDescriptorsPerClockCheck;
    while (!done() && !use.cut) {
        const long length = ::syscall(SYS_getdents64, fds, entries, sizeof entries);
        if (length <= 0) {
            break;
        }
        for (long at = 0; at < length && !done() && !use.cut;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (!isAllDigits(entry->d_name)) {
                continue;
            }
            if (--untilClockCheck == 0) {
                untilClockCheck = kDescriptorsPerClockCheck;
                if (Clock::now() >= deadline) {
                    use.cut = true;
                    break;
                }
            }
            // Cached attributes only: a descriptor on a network file whose server is gone
            // must not hold the open up.
            struct statx target {};
            if (::statx(fds, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &target) !=
                    0 ||
                !S_ISCHR(target.stx_mode)) {
                continue;
            }
            const dev_t device = makedev(target.stx_rdev_major, target.stx_rdev_minor);
            if (pty && isPtyMultiplexer(device)) {
                use.master = drivesThisPty(proc, pid, fds, entry->d_name, target, node);
                continue;
            }
            if (device != node.st_rdev || use.line) {
                continue;
            }
            // A replugged adapter's number is given out again while programs still hold the old
            // node, dead; on the same file system only the same node is this line. Pty numbers
            // belong to one devpts instance, so a pty is only ever the same node.
            const bool sameFileSystem =
                makedev(target.stx_dev_major, target.stx_dev_minor) == node.st_dev;
            use.line = sameFileSystem ? target.stx_ino == node.st_ino : !pty;
        }
    }
    ::close(fds);
    return use;
}

// The PIDs under /proc, newest first: a program just started on the line is the likeliest
// holder that no lock reveals, and the search may not get through them all. PIDs are given out
// upwards from the last one and start again from the bottom at the top, so the newest are those
// just below the last one, and before them, when the numbers went round, those at the top.
std::vector<pid_t> processesNewestFirst(int proc, Clock::time_point deadline) {
    std::vector<pid_t> pids;
    const int listing = ::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return pids;
    }
    alignas(dirent64) char entries[32768];
    long length = 0;
    while (Clock::now() < deadline &&
           (length = ::syscall(SYS_getdents64, listing, entries, sizeof entries)) > 0) {
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (isAllDigits(entry->d_name)) {
                pids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
            }
        }
    }
    ::close(listing);
    char text[32];
    const pid_t last =
        readSmallFile(proc, "sys/kernel/ns_last_pid", text, sizeof text - 1, false) > 0
            ? static_cast<pid_t>(std::strtol(text, nullptr, 10))
            : std::numeric_limits<pid_t>::max();
    std::sort(pids.begin(), pids.end(),
              [last](pid_t a, pid_t b) { return (a <= last) != (b <= last) ? a <= last : a > b; });
    return pids;
}

}  // namespace

std::string programName(pid_t pid) {
    std::string name = readSmallFile("/proc/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::vector<pid_t> processesUsing(const struct stat& node, Clock::time_point deadline) {
    std::vector<pid_t> found;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return found;
    }
    const pid_t self = ::getpid();  // this process's own claim is the component's business
    const std::vector<pid_t> pids = processesNewestFirst(proc, deadline);
    char name[16];
    // Controlling terminals first, and by session, where descriptors cost a system call each: so
    // that thousands of descriptors elsewhere cannot hide a getty or a shell. getsid() is one
    // cheap system call with no file to make, and a session's controlling terminal is the one
    // its leader has (it ends with the leader): one small file per session tells. A process
    // whose session lies outside this PID namespace is asked on its own. A hang-up ends a
    // controlling terminal, so a dead line's number is never one.
    std::vector<std::pair<pid_t, pid_t>> sessions;  // (session, member)
    sessions.reserve(pids.size());
    for (const pid_t pid : pids) {
        if (Clock::now() >= deadline) {
            break;
        }
        const pid_t session = ::getsid(pid);
        if (session > 0) {
            sessions.emplace_back(session, pid);
        } else if (session == 0 && pid != self) {
            std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
            if (hasAsControllingTerminal(proc, name, node)) {
                found.push_back(pid);
            }
        }
    }
    // By number: the oldest sessions first until PIDs wrap around, a getty or a login shell
    // before any crowd started after it.
    std::sort(sessions.begin(), sessions.end());
    for (auto first = sessions.begin(); first != sessions.end() && Clock::now() < deadline;) {
        const auto end = std::find_if(first, sessions.end(), [&](const auto& member) {
            return member.first != first->first;
        });
        std::snprintf(name, sizeof name, "%d", static_cast<int>(first->first));
        if (hasAsControllingTerminal(proc, name, node, true)) {
            for (auto member = first; member != end; ++member) {
                if (member->second != self) {
                    found.push_back(member->second);
                }
            }
        }
        first = end;
    }
    std::sort(found.begin(), found.end());
    const std::size_t byTerminal = found.size();
    // Then the descriptors, newest first. A program that holds a pty's master is its far end, the
    // device this line reaches: socat, for one, keeps the other end open too, so that its master
    // never hangs up. One whose master the time left no room to look for is not known to be a
    // holder.
    for (const pid_t pid : pids) {
        if (Clock::now() >= deadline) {
            break;
        }
        if (pid == self ||
            std::binary_search(found.begin(),
                               found.begin() + static_cast<std::ptrdiff_t>(byTerminal), pid)) {
            continue;
        }
        std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
        const DescriptorUse use = descriptorUse(proc, name, node, deadline);
        if (use.line && !use.master && (!use.cut || !isPtySlave(node.st_rdev))) {
            found.push_back(pid);
        }
    }
    ::close(proc);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace serial
