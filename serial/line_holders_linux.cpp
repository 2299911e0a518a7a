#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "line_holders.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// Device numbers of the kernel's terminal multiplexers (include/uapi/linux/major.h).
constexpr unsigned kTtyAuxMajor = 5;  // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kPtmxMinor = 2;
constexpr unsigned kBsdPtyMasterMajor = 2;
constexpr unsigned kUnix98PtyMasterFirstMajor = 128;
constexpr unsigned kUnix98PtyMasterLastMajor = 135;
constexpr unsigned kUnix98PtySlaveFirstMajor = 136;
constexpr unsigned kUnix98PtySlaveLastMajor = 143;
constexpr long kDevptsMagic = 0x1cd1;  // DEVPTS_SUPER_MAGIC, include/uapi/linux/magic.h
// More names than this make the message unreadable; the first ones are enough to act on.
constexpr std::size_t kHoldersNamed = 3;
// A PID in ASCII with a program's name and a user after it fits with room to spare.
constexpr std::size_t kLockFileLimit = 256;
// Descriptors read between two looks at the clock.
constexpr int kDescriptorsPerClockCheck = 64;

// The one reader of small files: /proc's (which report a size of 0 and are read to their end)
// and lock files, which sit in a folder every user may write to. So: never wait (a FIFO), never
// follow a symlink (to a FIFO, a terminal), never take a terminal as this process's controlling
// one, and read only a regular file of at most `capacity` bytes. The text lands in `buffer`
// (`capacity` + 1 bytes) with a NUL after it; returns its length, or -1 for anything else.
// With `whole` false a longer /proc file is cut at `capacity` instead.
ssize_t readSmallFile(int dir, const char* path, char* buffer, std::size_t capacity,
                      bool whole = true) {
    const int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    ssize_t length = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= capacity) {
        std::size_t got = 0;
        ssize_t n = 0;
        while (got < capacity && (n = ::read(fd, buffer + got, capacity - got)) > 0) {
            got += static_cast<std::size_t>(n);
        }
        // A byte past `capacity` tells a file that grew beyond it.
        char extra = 0;
        if (n >= 0 && (got < capacity || !whole || ::read(fd, &extra, 1) == 0)) {
            length = static_cast<ssize_t>(got);
        }
    }
    ::close(fd);
    if (length >= 0) {
        buffer[length] = '\0';
    }
    return length;
}

std::string readSmallFile(const std::string& path, std::size_t capacity) {
    std::string text(capacity + 1, '\0');
    const ssize_t length = readSmallFile(AT_FDCWD, path.c_str(), text.data(), capacity, false);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

bool isAllDigits(const char* text) {
    return *text != '\0' &&
           std::all_of(text, text + std::strlen(text), [](char c) { return c >= '0' && c <= '9'; });
}

// /proc/PID/comm, which every user may read unless /proc is mounted with hidepid.
std::string programName(pid_t pid) {
    std::string name = readSmallFile("/proc/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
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

bool isPtySlave(dev_t device) {
    return ::major(device) >= kUnix98PtySlaveFirstMajor &&
           ::major(device) <= kUnix98PtySlaveLastMajor;
}

// The same device: pty numbers belong to one devpts instance (a container has its own), so a
// pty must also live on the same file system.
bool sameLine(const struct stat& st, const struct stat& node) {
    return S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev &&
           (!isPtySlave(node.st_rdev) || st.st_dev == node.st_dev);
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

// The pty's number within its devpts instance, as /dev/pts/N names it.
unsigned ptyIndex(dev_t slave) {
    return (::major(slave) - kUnix98PtySlaveFirstMajor) * 256 + ::minor(slave);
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
            if (pty && device == makedev(kTtyAuxMajor, kPtmxMinor)) {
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

bool processIsAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool isLockSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The live process a lock file `name` in the folder `dir` names, if it is a lock at all.
std::optional<LineHolder> liveLockIn(int dir, const char* name) {
    char content[kLockFileLimit + 1];
    const ssize_t length = readSmallFile(dir, name, content, kLockFileLimit);
    if (length <= 0) {
        return std::nullopt;
    }
    const pid_t pid = lockFilePid(std::string_view(content, static_cast<std::size_t>(length)));
    if (pid > 0 && pid != ::getpid() && processIsAlive(pid)) {
        return LineHolder{programName(pid), pid};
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
std::optional<LineHolder> lockUnderOwnNames(const std::vector<std::string>& names,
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
std::optional<LineHolder> lockUnderOtherNames(const std::vector<std::string>& names,
                                              const struct stat& node, const std::string& devices,
                                              const LockFolders& folders,
                                              Clock::time_point deadline) {
    for (const int dir : folders.fds()) {
        const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (copy >= 0 && !listing) {
            ::close(copy);
        }
        std::optional<LineHolder> holder;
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

Error busy(const std::vector<LineHolder>& holders) {
    return Error{Status::Busy, std::strerror(EBUSY), describeHolders(holders)};
}

// The words of `line`, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// `text` read whole as a decimal number, or nothing.
std::optional<unsigned> wholeNumber(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Calls `visit` with each line of `text` until it returns true; whether one did.
template <typename Visit>
bool anyLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (visit(text.substr(0, end))) {
            return true;
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return false;
}

}  // namespace

bool ownedByTerminalDriver(dev_t device, std::string_view drivers) {
    // Each line: name, node, major number, the minor number or range "first-last", type.
    return anyLine(drivers, [device](std::string_view line) {
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.size() < 4 || wholeNumber(words[2]) != ::major(device)) {
            return false;
        }
        const std::string_view minors = words[3];
        const std::size_t dash = minors.find('-');
        const std::optional<unsigned> first = wholeNumber(minors.substr(0, dash));
        const std::optional<unsigned> last =
            dash == std::string_view::npos ? first : wholeNumber(minors.substr(dash + 1));
        const unsigned minor = ::minor(device);
        return first && last && minor >= *first && minor <= *last;
    });
}

namespace {

// Whether a terminal driver owns `device`, from the kernel's table of them: the scan is for
// lines, and everyone has /dev/null open.
bool isTerminal(dev_t device) {
    return ownedByTerminalDriver(device, readSmallFile("/proc/tty/drivers", 64 * 1024));
}

}  // namespace

std::string describeHolders(const std::vector<LineHolder>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size() && i < kHoldersNamed; ++i) {
        if (!text.empty()) {
            text += "; ";
        }
        if (!holders[i].program.empty()) {
            text += holders[i].program + ", ";
        }
        text += "PID " + std::to_string(holders[i].pid);
    }
    return text;
}

std::vector<LineHolder> processesUsing(const struct stat& node, Clock::time_point deadline) {
    std::vector<LineHolder> holders;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return holders;
    }
    const pid_t self = ::getpid();  // this process's own claim is the component's business
    const std::vector<pid_t> pids = processesNewestFirst(proc, deadline);
    std::vector<pid_t> found;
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
    for (const pid_t pid : found) {
        holders.push_back({programName(pid), pid});
    }
    return holders;
}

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

std::optional<LineHolder> liveLockHolder(const std::string& name,
                                         const std::vector<std::string>& directories) {
    return lockUnderOwnNames({name}, LockFolders(directories));
}

bool listedAsConsole(dev_t device, std::string_view consoles) {
    return anyLine(consoles, [device](std::string_view line) {
        // Each line ends in the device's "major:minor".
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.empty()) {
            return false;
        }
        const std::string_view numbers = words.back();
        const std::size_t colon = numbers.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        const std::optional<unsigned> major = wholeNumber(numbers.substr(0, colon));
        const std::optional<unsigned> minor = wholeNumber(numbers.substr(colon + 1));
        return major && minor && makedev(*major, *minor) == device;
    });
}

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

Error checkLineBeforeOpening(const std::string& path, const LinePlaces& places) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return {};
    }
    const dev_t device = st.st_rdev;
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    if ((major == kTtyAuxMajor && minor == kPtmxMinor) || major == kBsdPtyMasterMajor ||
        (major >= kUnix98PtyMasterFirstMajor && major <= kUnix98PtyMasterLastMajor)) {
        return Error{Status::NotASerialPort, std::strerror(ENOTTY)};
    }
    if ((major == kTtyAuxMajor && minor == kConsoleMinor) ||
        listedAsConsole(device, readSmallFile("/proc/consoles", 4096))) {
        return Error{Status::SystemConsole, {}};
    }
    if (!isTerminal(device)) {
        return {};  // the open finds out what it is
    }
    // A lock file is cheap to read and names its holder whoever the holder is. Each look has a
    // time of its own, so that a folder full of junk cannot use up the look through /proc.
    const std::vector<std::string> names = ownLockNames(path);
    const LockFolders folders(places.lockDirectories);
    if (auto holder = lockUnderOwnNames(names, folders)) {
        return busy({*holder});
    }
    if (auto holder = lockUnderOtherNames(names, st, places.devices, folders,
                                          Clock::now() + kLockListingTime)) {
        return busy({*holder});
    }
    if (const std::vector<LineHolder> holders =
            processesUsing(st, Clock::now() + kHolderSearchTime);
        !holders.empty()) {
        return busy(holders);
    }
    return {};
}

}  // namespace serial
