#include "pty_pair.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "pty_master.h"

// The linker's name for this executable's own ELF header, as loaded.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps at zero because poll takes a negative timeout as "wait for ever". A deadline 30 ms in the
// past gives 0, so poll still looks once and returns at once.
int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Non-blocking, so that a full line shows as EAGAIN and write() can keep to its deadline instead
// of hanging in the kernel.
PtyPair::PtyPair() : master_(openRawPtyMaster(slavePath_, true)) {}

PtyPair::~PtyPair() {
    unplug();
}

// May be called again, as the destructor does after a test has already unplugged. The -1 keeps a
// second call from closing a number the system has since given to another file.
void PtyPair::unplug() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

// The ten seconds cover the whole call, not each chunk. If the kernel takes 4095 of 8192 bytes,
// `done` becomes 4095 and the next round offers the remaining 4097.
void PtyPair::write(const std::string& bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
        }
        pollfd p{master_, POLLOUT, 0};
        // Zero alone means time ran out. A poll cut short by a signal returns -1 and goes round to
        // write again, with the deadline unchanged.
        if (::poll(&p, 1, msUntil(deadline)) == 0) {
            throw std::runtime_error("pty write timed out");
        }
    }
}

// Gives back what came, possibly less than `count`, and does not throw; the caller compares sizes.
// A `count` of 0 returns at once without polling.
std::string PtyPair::read(std::size_t count, std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    while (got.size() < count) {
        pollfd p{master_, POLLIN, 0};
        // A hang-up with bytes still queued sets POLLIN as well, so those bytes are read first; a
        // hang-up alone ends the loop.
        if (::poll(&p, 1, msUntil(deadline)) <= 0 || !(p.revents & POLLIN)) {
            break;
        }
        // Never takes more than was asked, leaving the rest for the next call. For 70000 bytes the
        // first read asks for 65536 at most, and after a full one the next asks for 4464.
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// The wait starts afresh after each chunk, so `quiet` measures silence and not the length of the
// call.
std::string PtyPair::readAvailable(std::chrono::milliseconds quiet) {
    std::string got;
    char buffer[65536];
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0 || !(p.revents & POLLIN)) {
            return got;
        }
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PtyPair::sawHangUp(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, msUntil(deadline));
        if (ready <= 0) {
            return false;
        }
        // poll reports POLLHUP even though only POLLIN was asked for.
        if (p.revents & POLLHUP) {
            return true;
        }
        // Drain what the component sent before it closed, then look again.
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        // Linux answers EIO to a read on a master whose slave nobody has open any more.
        if (n < 0 && errno == EIO) {
            return true;
        }
    }
}

// Two pipes join the processes: `ready` brings back the child's one-letter answer, and `release`
// keeps it waiting with the line open. A real second process is needed because the claim has to
// belong to somebody else.
std::function<void()> holdInAnotherProcess(const std::string& path, bool useFlock,
                                           bool useExclusive) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        bool ok = fd >= 0;
        if (ok && useFlock) {
            // LOCK_NB turns a lock already held elsewhere into an 'n' answer instead of a child
            // that waits for it.
            ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }
        if (ok && useExclusive) {
            ok = ::ioctl(fd, TIOCEXCL) == 0;
        }
        const char answer = ok ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        // No byte is ever sent: this read returns when the parent closes its end of `release`.
        char byte;
        (void)!::read(release[0], &byte, 1);
        // A pty's exclusive mode outlives its holder while the master stays open, so a
        // well-behaved program ends it before leaving.
        ::ioctl(fd, TIOCNXCL);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = 'n';
    // The parent has closed its own copy of the write end, so a child that dies unanswered gives
    // end of file here and not an endless wait.
    const bool answered = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    // Waiting for the child means its descriptors, and the lock with them, are gone on return.
    // Call it once, since it closes a descriptor by number.
    auto releaseHold = [child, fd = release[1]] {
        ::close(fd);
        ::waitpid(child, nullptr, 0);
    };
    // A child that was refused still waits on `release`, so it is let go and reaped before the
    // throw.
    if (!answered || answer != 'y') {
        releaseHold();
        throw std::runtime_error("the other process could not claim " + path);
    }
    return releaseHold;
}

ProcessOnLine::ProcessOnLine(const std::string& path, std::vector<std::string> argv,
                             bool keepDescriptor) {
    // The pipe's write end closes when the child's exec succeeds, so an end of file says the
    // program runs under its own name with the line in hand.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The pointers lead into the constructor's own copy of `argv`, and execvp needs the closing
    // null. The list is built before the fork so the child need not allocate memory.
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(started[0]);
        // A session leader's first terminal opened without O_NOCTTY becomes its controlling one.
        const int fd = ::setsid() < 0 ? -1 : ::open(path.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) {
            (void)!::write(started[1], "n", 1);
            ::_exit(127);
        }
        // Closing the descriptor does not undo the controlling terminal, which belongs to the
        // session.
        if (keepDescriptor) {
            ::dup2(fd, 0);
        } else {
            ::close(0);
        }
        // The open may itself have returned 0 if standard input was closed, and then there is no
        // spare descriptor to close.
        if (fd != 0) {
            ::close(fd);
        }
        ::execvp(args[0], args.data());
        (void)!::write(started[1], "n", 1);
        ::_exit(127);
    }
    ::close(started[1]);
    char answer = 0;
    const ssize_t n = ::read(started[0], &answer, 1);
    ::close(started[0]);
    pid_ = child;
    // Zero bytes read is the good case; an 'n' gives 1 and a failed read -1. The destructor does
    // not run for a constructor that throws, so stop() has to reap the child here.
    if (child < 0 || n != 0) {
        stop();
        throw std::runtime_error("the other program could not start on " + path);
    }
}

ProcessOnLine::~ProcessOnLine() {
    stop();
}

// setsid made the child's PID its group number too, which is why the negative PID reaches the
// group. Resetting `pid_` makes a later call, such as the destructor's, do nothing.
void ProcessOnLine::stop() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);  // the whole session, in case the program started others
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

bool kernelAnswersExclusiveQuery() {
    PtyPair line;
    const int fd = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int exclusive = 0;
    const bool answered = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return answered;
}

bool runsUnderEmulation() {
    // An emulator answers "/proc/self/exe" with the program it runs; a path relative to /proc
    // reaches what the kernel itself started.
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return false;
    }
    const int exe = ::openat(proc, "self/exe", O_RDONLY | O_CLOEXEC);
    ::close(proc);
    if (exe < 0) {
        return false;
    }
    ElfW(Ehdr) started{};
    const bool read = ::read(exe, &started, sizeof started) == static_cast<ssize_t>(sizeof started);
    ::close(exe);
    return read && std::memcmp(started.e_ident, ELFMAG, SELFMAG) == 0 &&
           started.e_machine != __ehdr_start.e_machine;
}

long residentKilobytes() {
    // smaps_rollup counts the pages themselves; statm's figure may lag by a few batches of pages
    // per CPU.
    long resident = 0;
    if (FILE* rollup = std::fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, rollup) != nullptr) {
            if (std::sscanf(line, "Rss: %ld kB", &resident) == 1) {
                break;
            }
        }
        std::fclose(rollup);
        // Still zero when the file is absent or has no Rss line, and then statm is tried.
        if (resident > 0) {
            return resident;
        }
    }
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    // statm counts pages: 2500 pages of 4096 bytes make 2500 * 4 = 10000 kB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double processCpuSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

std::size_t heapInUseBytes() {
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;  // small blocks, and those mapped on their own
}

int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(dir);
    }
    return count - 1;  // the directory stream itself
}

std::string describeDescriptors() {
    std::string lines;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            // readlink writes no closing NUL, so the string is built from the returned length.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            const std::string what = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
            if (what.rfind("anon_inode:", 0) == 0 || what.find("/fd") != std::string::npos) {
                continue;  // Qt's own, and this listing's directory stream
            }
            lines += std::string(entry->d_name) + " -> " + what + "\n";
        }
        ::closedir(dir);
    }
    return lines;
}

// Gives up silently after five seconds. The kernel keeps 15 characters of a name, so a longer
// `program` would never match and would use up the whole wait.
void waitForItsName(int pid, const std::string& program) {
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    const auto named = [&] {
        std::ifstream in(comm);
        std::string name;
        std::getline(in, name);
        return name == program;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!named() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Sleeper::Sleeper() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start sleep");
    }
    // Anyone who looks up this PID's name after the constructor should find "sleep", not the name
    // of the test.
    waitForItsName(pid_, "sleep");
}

Sleeper::~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

int pidOfAFinishedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // The child has been reaped, so the number no longer names even a zombie.
    return child;
}

bool processHolds(const std::string& path) {
    return descriptorOn(path) != -1;
}

// Compares with the path as the kernel reports it, so a symbolic link to the same device does not
// match. With several matches the last one listed wins; "." and ".." drop out because readlink
// fails on them.
int descriptorOn(const std::string& path) {
    int found = -1;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
                found = std::atoi(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return found;
}

}  // namespace testing_support
