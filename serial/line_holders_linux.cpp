#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "line_holders.h"

namespace serial {
namespace {

// Device numbers of the kernel's terminal multiplexers (include/uapi/linux/major.h).
constexpr unsigned kTtyAuxMajor = 5;  // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kPtmxMinor = 2;
constexpr unsigned kBsdPtyMasterMajor = 2;
constexpr unsigned kUnix98PtyMasterFirstMajor = 128;
constexpr unsigned kUnix98PtyMasterLastMajor = 135;
constexpr unsigned kUnix98PtySlaveFirstMajor = 136;
constexpr unsigned kUnix98PtySlaveLastMajor = 143;
// More names than this make the message unreadable; the first ones are enough to act on.
constexpr std::size_t kHoldersNamed = 3;

const std::vector<std::string>& lockDirectories() {
    static const std::vector<std::string> directories{"/run/lock", "/var/lock"};
    return directories;
}

// Plain read(2): the scan reads two small files for every process on the system.
std::string readSmallFile(const std::string& path, std::size_t limit = 4096) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    text.resize(limit);
    std::size_t length = 0;
    while (length < limit) {
        const ssize_t n = ::read(fd, text.data() + length, limit - length);
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(length);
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

// One read(2) of a small /proc file at `path` under the directory `dir`, which the kernel hands
// over whole, into `buffer` as a C string. False when it cannot be read.
template <std::size_t N>
bool readProcFile(int dir, const char* path, char (&buffer)[N]) {
    const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t length = ::read(fd, buffer, N - 1);
    ::close(fd);
    if (length <= 0) {
        return false;
    }
    buffer[length] = '\0';
    return true;
}

// The controlling terminal from /proc/PID/stat, in the kernel's encoding of device numbers.
std::optional<dev_t> controllingTerminal(int proc, const char* pid) {
    char path[sizeof(dirent::d_name) + 8];
    std::snprintf(path, sizeof path, "%s/stat", pid);
    char stat[512];
    if (!readProcFile(proc, path, stat)) {
        return std::nullopt;
    }
    // The program name in parentheses may hold spaces and parentheses itself; after it come
    // the state, the parent, the group, the session and the terminal.
    const char* field = std::strrchr(stat, ')');
    for (int skip = 0; field && skip < 5; ++skip) {
        field = std::strchr(field + 1, ' ');
    }
    if (!field) {
        return std::nullopt;
    }
    const auto encoded = static_cast<unsigned long>(std::strtol(field, nullptr, 10));
    if (encoded == 0) {
        return std::nullopt;
    }
    const auto major = static_cast<unsigned>((encoded >> 8) & 0xfff);
    const auto minor = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return makedev(major, minor);
}

bool isPtySlave(dev_t device) {
    return ::major(device) >= kUnix98PtySlaveFirstMajor &&
           ::major(device) <= kUnix98PtySlaveLastMajor;
}

std::string mountNamespace(int proc, const char* pid) {
    char path[sizeof(dirent::d_name) + 8];
    std::snprintf(path, sizeof path, "%s/ns/mnt", pid);
    char target[64];
    const ssize_t length = ::readlinkat(proc, path, target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// A process in this mount namespace sees the same /dev/pts, so pty numbers mean the same ptys to
// it; of others (containers, or users whose namespace this one may not read) it cannot be told.
bool inOurMountNamespace(int proc, const char* pid) {
    static const std::string ours = mountNamespace(proc, "self");
    return !ours.empty() && mountNamespace(proc, pid) == ours;
}

// The controlling terminal is known by number only, which names this line's pty only for a
// process that numbers ptys as this one does.
bool hasAsControllingTerminal(int proc, const char* pid, dev_t device) {
    if (controllingTerminal(proc, pid) != device) {
        return false;
    }
    return !isPtySlave(device) || inOurMountNamespace(proc, pid);
}

// The pty's number within its devpts instance, as /dev/pts/N names it.
unsigned ptyIndex(dev_t slave) {
    return (::major(slave) - kUnix98PtySlaveFirstMajor) * 256 + ::minor(slave);
}

// The pty a master descriptor drives, from the "tty-index:" line the kernel gives in its
// fdinfo; nothing where the kernel is too old to say.
std::optional<unsigned> masterPtyIndex(int fds, const char* descriptor) {
    char path[sizeof(dirent::d_name) + 16];
    std::snprintf(path, sizeof path, "../fdinfo/%s", descriptor);
    char info[512];
    if (!readProcFile(fds, path, info)) {
        return std::nullopt;
    }
    const char* line = std::strstr(info, "tty-index:");
    if (!line) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::strtoul(line + std::strlen("tty-index:"), nullptr, 10));
}

// What the process's descriptors hold of the device `node` stands for: the line itself, and
// for a pty also its master, which makes the process the pty's far end.
struct DescriptorUse {
    bool line = false;
    bool master = false;
};

// The scan looks at every descriptor on the system at each open, so it stays at one system
// call per descriptor, and one more per pty master.
DescriptorUse descriptorUse(int proc, const char* pid, const struct stat& node) {
    char path[sizeof(dirent::d_name) + 8];
    std::snprintf(path, sizeof path, "%s/fd", pid);
    DescriptorUse use;
    const int fds = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        return use;  // another user's process, or gone meanwhile
    }
    const bool pty = isPtySlave(node.st_rdev);
    alignas(dirent64) char entries[8192];
    // Done once the line is found, or for a pty its master, which settles it either way.
    const auto done = [&] { return use.master || (use.line && !pty); };
    while (!done()) {
        const long length = ::syscall(SYS_getdents64, fds, entries, sizeof entries);
        if (length <= 0) {
            break;
        }
        for (long at = 0; at < length && !done();) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (!isAllDigits(entry->d_name)) {
                continue;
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
                // The multiplexer numbers ptys within the devpts it belongs to: the same one
                // when it is that devpts's own ptmx node, else /dev/pts as this process sees it.
                const bool sameDevpts =
                    makedev(target.stx_dev_major, target.stx_dev_minor) == node.st_dev ||
                    inOurMountNamespace(proc, pid);
                use.master =
                    sameDevpts && masterPtyIndex(fds, entry->d_name) == ptyIndex(node.st_rdev);
                continue;
            }
            if (device != node.st_rdev || use.line) {
                continue;
            }
            // A replugged adapter's number is given out again while programs still hold the old
            // node, dead; on the same file system only the same node is this line. Pty numbers
            // belong to one devpts instance (a container has its own), so a pty is only ever
            // the same node.
            const bool sameFileSystem =
                makedev(target.stx_dev_major, target.stx_dev_minor) == node.st_dev;
            use.line = sameFileSystem ? target.stx_ino == node.st_ino : !pty;
        }
    }
    ::close(fds);
    return use;
}

bool processIsAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A lock file holds the PID as ten ASCII digits (the usual form) or as a binary int (old
// Kermit and UUCP).
pid_t lockFilePid(const std::string& content) {
    const bool text = std::all_of(content.begin(), content.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\t';
    });
    if (!text && content.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return static_cast<pid_t>(binary);
    }
    const long pid = text ? std::strtol(content.c_str(), nullptr, 10) : 0;
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

Error busy(const std::vector<LineHolder>& holders) {
    return Error{Status::Busy, std::strerror(EBUSY), describeHolders(holders)};
}

// Whether a terminal driver owns `device`, from the kernel's table of them: the scan is for
// lines, and everyone has /dev/null open.
bool isTerminal(dev_t device) {
    std::istringstream drivers(readSmallFile("/proc/tty/drivers", 64 * 1024));
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string path;
        unsigned major = 0;
        std::string minors;
        if (!(fields >> name >> path >> major >> minors) || major != ::major(device)) {
            continue;
        }
        const unsigned minor = ::minor(device);
        const std::size_t dash = minors.find('-');
        const unsigned first = static_cast<unsigned>(std::strtoul(minors.c_str(), nullptr, 10));
        const unsigned last =
            dash == std::string::npos
                ? first
                : static_cast<unsigned>(std::strtoul(minors.c_str() + dash + 1, nullptr, 10));
        if (minor >= first && minor <= last) {
            return true;
        }
    }
    return false;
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

std::vector<LineHolder> processesUsing(const struct stat& node) {
    std::vector<LineHolder> holders;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return holders;
    }
    while (const dirent* entry = ::readdir(proc)) {
        if (!isAllDigits(entry->d_name)) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self) {
            continue;  // this process's own claim is the component's business
        }
        // A hang-up ends a controlling terminal, so a dead line's number is never one. A program
        // that holds a pty's master is its far end, the device this line reaches: socat, for one,
        // keeps the other end open too, so that its master never hangs up.
        const auto usesTheLine = [&] {
            const DescriptorUse use = descriptorUse(::dirfd(proc), entry->d_name, node);
            return use.line && !use.master;
        };
        if (hasAsControllingTerminal(::dirfd(proc), entry->d_name, node.st_rdev) || usesTheLine()) {
            holders.push_back({programName(pid), pid});
        }
    }
    ::closedir(proc);
    std::sort(holders.begin(), holders.end(),
              [](const LineHolder& a, const LineHolder& b) { return a.pid < b.pid; });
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
    for (const std::string& directory : directories) {
        const std::string content = readSmallFile(directory + "/" + name, 64);
        if (content.empty()) {
            continue;
        }
        const pid_t pid = lockFilePid(content);
        if (pid > 0 && pid != ::getpid() && processIsAlive(pid)) {
            return LineHolder{programName(pid), pid};
        }
    }
    return std::nullopt;
}

bool listedAsConsole(dev_t device, std::string_view consoles) {
    std::istringstream lines{std::string(consoles)};
    std::string line;
    while (std::getline(lines, line)) {
        // Each line ends in the device's "major:minor".
        const std::size_t space = line.find_last_of(" \t");
        const std::string numbers = line.substr(space == std::string::npos ? 0 : space + 1);
        unsigned major = 0;
        unsigned minor = 0;
        char colon = 0;
        std::istringstream parse(numbers);
        if (parse >> major >> colon >> minor && colon == ':' && makedev(major, minor) == device) {
            return true;
        }
    }
    return false;
}

Error checkLineBeforeOpening(const std::string& path) {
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
        listedAsConsole(device, readSmallFile("/proc/consoles"))) {
        return Error{Status::SystemConsole, {}};
    }
    if (!isTerminal(device)) {
        return {};  // the open finds out what it is
    }
    if (const std::vector<LineHolder> holders = processesUsing(st); !holders.empty()) {
        return busy(holders);
    }
    char canonical[PATH_MAX];
    if (::realpath(path.c_str(), canonical)) {
        if (auto holder = liveLockHolder(lockFileName(canonical), lockDirectories())) {
            return busy({*holder});
        }
    }
    return {};
}

}  // namespace serial
