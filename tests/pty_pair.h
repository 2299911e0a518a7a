// A pseudo-terminal pair standing in for a device: the component opens the slave path, the test
// plays the device on the master side. Closing the master pulls the cable.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }

    // Device side: writes all of `bytes`, waiting for room as needed.
    void write(const std::string& bytes);
    // Device side: reads until `count` bytes came or `timeout` passed.
    std::string read(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Device side: whatever arrives within `quiet` of the last byte.
    std::string readAvailable(std::chrono::milliseconds quiet = std::chrono::milliseconds(100));
    // True once the component side has closed the line (the master reads a hang-up).
    bool sawHangUp(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Pulls the cable: closes the master, which hangs up the slave.
    void unplug();

private:
    std::string slavePath_;  // before master_, which the constructor opens into it
    int master_ = -1;
};

// Another process claims `path` the way another terminal program would (flock, TIOCEXCL or
// both) and holds it until the returned function is called. Throws if the claim fails.
std::function<void()> holdInAnotherProcess(const std::string& path, bool useFlock,
                                           bool useExclusive);

// Another program on a line, as a modem manager or a shell would be, without any lock: a process
// in a session of its own that runs `argv` with the line open on its standard input, or, with
// `keepDescriptor` false, with the line only as its controlling terminal. Killed with its
// session on destruction.
class ProcessOnLine {
public:
    ProcessOnLine(const std::string& path, std::vector<std::string> argv,
                  bool keepDescriptor = true);
    ~ProcessOnLine();
    ProcessOnLine(const ProcessOnLine&) = delete;
    ProcessOnLine& operator=(const ProcessOnLine&) = delete;

    int pid() const { return pid_; }
    void stop();

private:
    int pid_ = -1;
};

// Waits, for a few seconds at most, until `pid` carries the name `program`: glibc's posix_spawn
// returns as the program starts, a moment before the kernel gives it its own name.
void waitForItsName(int pid, const std::string& program);

// A live process with no line, to own a lock file; killed on destruction.
class Sleeper {
public:
    Sleeper();
    ~Sleeper();
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// The PID of a process that has already ended, as a stale lock file names.
int pidOfAFinishedProcess();

// Number of descriptors this process holds.
int openDescriptorCount();

// What each descriptor of this process is open on, one "fd -> target" line each, leaving out
// the toolkit's anonymous wake-up descriptors (eventfd and the like), which it makes lazily.
std::string describeDescriptors();

// This process's resident memory, in kilobytes.
long residentKilobytes();

// The CPU time all of this process's threads have used so far, in seconds.
double processCpuSeconds();

// Bytes the C library's allocator has handed out and not had back: unlike the resident size, it
// moves by the size of each block kept, not by whole pages.
std::size_t heapInUseBytes();

// Whether the kernel answers TIOCGEXCL (is the line held exclusive?) on a fresh pty: Linux does
// from 3.8 on; qemu-user 7.2 passes no such question on.
bool kernelAnswersExclusiveQuery();

// Whether this process runs inside a user-mode emulator (qemu-user): the executable the kernel
// started is a program for another machine than this code's. There the kernel's view of the
// process is the emulator's: its resident memory holds the translated code, its signal
// dispositions are the emulator's own, and a process start the emulator cannot translate fails.
bool runsUnderEmulation();

// Whether one of this process's descriptors is open on `path`.
bool processHolds(const std::string& path);
// One of this process's descriptors open on `path`, or -1 when none is.
int descriptorOn(const std::string& path);

}  // namespace testing_support
