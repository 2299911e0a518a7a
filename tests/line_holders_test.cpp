// Who else holds a line, judged before it is opened: UUCP lock files, which any user may plant,
// other programs that have the line open or as their controlling terminal, the far end of a pty,
// and the kernel's tables of consoles and terminal drivers. Ptys stand in for the devices; lock
// files and tables go into a folder of the test's own, never into the system's.
#include "line_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "fake_watcher.h"
#include "pty_pair.h"
#include "serial_port.h"
#include "temp_dir.h"

namespace {

using testing_support::pidOfAFinishedProcess;
using testing_support::ProcessOnLine;
using testing_support::Sleeper;
using testing_support::waitForItsName;

using serial::LinePlaces;
using serial::Status;
using testing_support::PtyPair;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct stat nodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

std::string tenDigits(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// minicom's own format.
std::string minicomLock(pid_t pid) {
    char text[64];
    std::snprintf(text, sizeof text, "%10ld minicom %.20s\n", static_cast<long>(pid), "root");
    return text;
}

std::string elevenDigits(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%011d\n", static_cast<int>(pid));
    return text;
}

std::string binaryPid(pid_t pid) {
    const int value = static_cast<int>(pid);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The controlling terminal of this process, from /proc/self/stat (0 for none).
long controllingTerminalNumber() {
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = 0;
    fields >> state >> parent >> group >> session >> terminal;
    return terminal;
}

struct CheckOutcome {
    bool finished = false;
    Status status = Status::Ok;
    std::string holder;
    bool tookATerminal = false;
};

// Runs the check in a child that leads a session of its own, so that a terminal opened without
// O_NOCTTY would become its controlling terminal, and so that a check that never returns (an
// open or a read that waits for ever) fails the test instead of hanging it. With
// `controllingTerminal` the child takes that terminal as its own first.
CheckOutcome checkInAChild(const std::string& path, const LinePlaces& places,
                           const std::string& controllingTerminal = {}, uid_t asUser = 0) {
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (asUser != 0 && ::geteuid() != asUser &&
            (::setgid(asUser) != 0 || ::setuid(asUser) != 0)) {
            ::_exit(2);
        }
        if (!controllingTerminal.empty()) {
            (void)!::open(controllingTerminal.c_str(), O_RDWR);
        }
        const long before = controllingTerminalNumber();
        const serial::Error error = serial::checkLineBeforeOpening(path, places);
        const std::string answer = std::to_string(static_cast<int>(error.status)) + " " +
                                   (controllingTerminalNumber() != before ? "1" : "0") + " " +
                                   error.holder;
        (void)!::write(result[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(result[1]);
    CheckOutcome outcome;
    std::string answer;
    pollfd p{result[0], POLLIN, 0};
    char buffer[512];
    while (::poll(&p, 1, 5000) == 1) {
        const ssize_t n = ::read(result[0], buffer, sizeof buffer);
        if (n <= 0) {
            outcome.finished = n == 0;  // the child wrote its answer and left
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(result[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (outcome.finished) {
        std::istringstream fields(answer);
        int status = 0;
        int took = 0;
        fields >> status >> took;
        std::getline(fields >> std::ws, outcome.holder);
        outcome.status = static_cast<Status>(status);
        outcome.tookATerminal = took != 0;
    }
    return outcome;
}

// The name other programs give a lock on /dev/pts/N.
std::string ptyLockName(const std::string& slavePath) {
    return "LCK..pts_" + slavePath.substr(slavePath.rfind('/') + 1);
}

// Whether `holder`, as a refusal gives it ("sleep, PID 12; PID 40"), names the process `pid`.
bool names(const std::string& holder, pid_t pid) {
    const std::string entry = "PID " + std::to_string(pid);
    std::istringstream entries(holder);
    std::string named;
    while (std::getline(entries >> std::ws, named, ';')) {
        if (named == entry || named.ends_with(", " + entry)) {
            return true;
        }
    }
    return false;
}

// The port as the program has it, with `line` as its first port and its watcher run as the
// window's event loop would.
class PortOn {
public:
    explicit PortOn(const std::string& line)
        : port_(serial::PortTable{line, "/nonexistent/2", "/nonexistent/3", "/nonexistent/4",
                                  "/nonexistent/5", "/nonexistent/6"},
                watcher_) {}
    serial::Error open() { return port_.setPortOpen(true); }
    // A closed port answers NotOpen, and asking an open one to send nothing changes nothing.
    bool isOpen() { return port_.output({}).status != Status::NotOpen; }
    // What the line brings until `count` bytes came or a few seconds passed.
    std::string receive(std::size_t count) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
            watcher_.run(std::chrono::milliseconds(5));
            std::string part;
            EXPECT_FALSE(port_.input(part));
            received += part;
        }
        return received;
    }

private:
    testing_support::FakeWatcher watcher_;
    serial::SerialPort port_;
};

// The line, another pty, a live process to own locks, and private folders for the locks and
// for the line's other names.
struct LockScene {
    PtyPair line;
    PtyPair other;
    Sleeper live;
    TempDir dir;
    fs::path locks = dir / "lock";
    fs::path devices = dir / "dev";
    std::string usedPath = line.slavePath();  // the path the table gives

    LockScene() {
        fs::create_directories(locks);
        fs::create_directories(devices / "serial" / "by-id");
    }
    LinePlaces places() const { return {{"/nonexistent", locks.string()}, devices.string()}; }
    // LCK..pts_N, the name other programs give the line's own node.
    std::string nodeLockName() const { return ptyLockName(line.slavePath()); }
    void writeLock(const std::string& name, const std::string& content) const {
        std::ofstream(locks / name, std::ios::binary) << content;
    }
    void writeNodeLock(const std::string& content) const { writeLock(nodeLockName(), content); }
    void linkNodeLock(const fs::path& target) const {
        fs::create_symlink(target, locks / nodeLockName());
    }
};

// Whom the check finds holding the line.
enum class Held {
    No,
    ByTheLiveProcess,
    ByInit,  // PID 1, the one process whose number a test knows is alive
};

struct LockCase {
    const char* name;
    std::function<void(LockScene&)> arrange;
    Held held;
    bool withControllingTerminal = false;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class LockFiles : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockFiles, AreReadWithoutWaitingAndUnderEveryNameOfTheLine) {
    LockScene scene;
    GetParam().arrange(scene);
    const CheckOutcome outcome =
        checkInAChild(scene.usedPath, scene.places(),
                      GetParam().withControllingTerminal ? scene.other.slavePath() : "");
    ASSERT_TRUE(outcome.finished) << "the check never came back";
    EXPECT_EQ(outcome.status, GetParam().held == Held::No ? Status::Ok : Status::Busy)
        << outcome.holder;
    if (GetParam().held == Held::ByTheLiveProcess) {
        EXPECT_EQ(outcome.holder, "sleep, PID " + std::to_string(scene.live.pid()));
    } else if (GetParam().held == Held::ByInit) {
        EXPECT_TRUE(names(outcome.holder, 1) && outcome.holder.find(';') == std::string::npos)
            << outcome.holder;
    }
    EXPECT_FALSE(outcome.tookATerminal) << "reading a lock made a terminal this process's own";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockFiles,
    ::testing::Values(
        // Anything in the folder but a small regular file is no lock, and is never waited on.
        LockCase{"Fifo",
                 [](LockScene& s) {
                     ASSERT_EQ(::mkfifo((s.locks / s.nodeLockName()).c_str(), 0666), 0);
                 },
                 Held::No},
        LockCase{"SymlinkToAFifo",
                 [](LockScene& s) {
                     ASSERT_EQ(::mkfifo((s.dir / "fifo").c_str(), 0666), 0);
                     s.linkNodeLock(s.dir / "fifo");
                 },
                 Held::No},
        LockCase{"SymlinkToTheControllingTerminal",
                 [](LockScene& s) { s.linkNodeLock("/dev/tty"); }, Held::No, true},
        LockCase{"SymlinkToAnotherPty", [](LockScene& s) { s.linkNodeLock(s.other.slavePath()); },
                 Held::No},
        LockCase{"SymlinkToALiveLock",
                 [](LockScene& s) {
                     std::ofstream(s.dir / "elsewhere") << tenDigits(s.live.pid());
                     s.linkNodeLock(s.dir / "elsewhere");
                 },
                 Held::No},
        LockCase{"Directory",
                 [](LockScene& s) { fs::create_directory(s.locks / s.nodeLockName()); }, Held::No},
        LockCase{"Oversized",
                 [](LockScene& s) {
                     s.writeNodeLock(tenDigits(s.live.pid()) + std::string(4096, ' ') + "\n");
                 },
                 Held::No},
        // The forms programs write.
        LockCase{"TenDigits", [](LockScene& s) { s.writeNodeLock(tenDigits(s.live.pid())); },
                 Held::ByTheLiveProcess},
        LockCase{"Minicom", [](LockScene& s) { s.writeNodeLock(minicomLock(s.live.pid())); },
                 Held::ByTheLiveProcess},
        LockCase{"BinaryPid", [](LockScene& s) { s.writeNodeLock(binaryPid(s.live.pid())); },
                 Held::ByTheLiveProcess},
        LockCase{"TextAfterThePid",
                 [](LockScene& s) {
                     s.writeNodeLock(std::to_string(s.live.pid()) + " cu uucp\nmore\n");
                 },
                 Held::ByTheLiveProcess},
        LockCase{"BareDigits", [](LockScene& s) { s.writeNodeLock(std::to_string(s.live.pid())); },
                 Held::ByTheLiveProcess},
        // Four bytes without a NUL are text, whatever their length suggests.
        LockCase{"FourBytesOfText", [](LockScene& s) { s.writeNodeLock("   1"); }, Held::ByInit},
        LockCase{"BinaryOne", [](LockScene& s) { s.writeNodeLock(binaryPid(1)); }, Held::ByInit},
        // 0x402031 is 31 20 40 00: "1 @" and a NUL, which must not read as the text "1" (PID 1
        // lives); above the highest PID there is, it names no process.
        LockCase{"BinaryWhoseBytesStartLikeText",
                 [](LockScene& s) { s.writeNodeLock(binaryPid(0x402031)); }, Held::No},
        LockCase{"BinaryZero", [](LockScene& s) { s.writeNodeLock(binaryPid(0)); }, Held::No},
        // kill(-1, 0) would answer for every process this user may signal.
        LockCase{"NegativeBinary", [](LockScene& s) { s.writeNodeLock(binaryPid(-1)); }, Held::No},
        LockCase{"Words", [](LockScene& s) { s.writeNodeLock("not a pid\n"); }, Held::No},
        LockCase{"DigitsRunIntoLetters",
                 [](LockScene& s) { s.writeNodeLock(std::to_string(s.live.pid()) + "abc\n"); },
                 Held::No},
        // Ten digits at most: an eleventh, even after leading zeros, makes it no PID.
        LockCase{"MoreThanTenDigits",
                 [](LockScene& s) { s.writeNodeLock(elevenDigits(s.live.pid())); }, Held::No},
        LockCase{"Empty", [](LockScene& s) { s.writeNodeLock(""); }, Held::No},
        LockCase{"OnlyBlanks", [](LockScene& s) { s.writeNodeLock("   \n"); }, Held::No},
        LockCase{"MinicomOfAFinishedProcess",
                 [](LockScene& s) { s.writeNodeLock(minicomLock(pidOfAFinishedProcess())); },
                 Held::No},
        // The other names of the line.
        LockCase{"NodeNameWhenTheTableGivesASymlink",
                 [](LockScene& s) {
                     fs::create_symlink(s.line.slavePath(), s.dir / "vport");
                     s.usedPath = (s.dir / "vport").string();
                     s.writeNodeLock(tenDigits(s.live.pid()));
                 },
                 Held::ByTheLiveProcess},
        LockCase{"SymlinkNameWhenTheTableGivesASymlink",
                 [](LockScene& s) {
                     fs::create_symlink(s.line.slavePath(), s.dir / "vport");
                     s.usedPath = (s.dir / "vport").string();
                     s.writeLock("LCK..vport", minicomLock(s.live.pid()));
                 },
                 Held::ByTheLiveProcess},
        LockCase{"SymlinkNameWhenTheTableGivesTheNode",
                 [](LockScene& s) {
                     fs::create_symlink(s.line.slavePath(), s.devices / "ttyVIRT0");
                     s.writeLock("LCK..ttyVIRT0", minicomLock(s.live.pid()));
                 },
                 Held::ByTheLiveProcess},
        LockCase{"ByIdNameWhenTheTableGivesTheNode",
                 [](LockScene& s) {
                     const std::string name = "usb-Vintrala_Prueba_0001-if00-port0";
                     fs::create_symlink(s.line.slavePath(), s.devices / "serial" / "by-id" / name);
                     s.writeLock("LCK.." + name, tenDigits(s.live.pid()));
                 },
                 Held::ByTheLiveProcess},
        // "_" stands for "/" only within the device folder: a name whose ".." climbs out of it
        // names no device, however its path ends (anyone may write to the lock folder).
        LockCase{"ANameThatClimbsOutOfTheDeviceFolder",
                 [](LockScene& s) {
                     fs::create_symlink(s.line.slavePath(), s.dir / "elsewhere");
                     s.writeLock(std::string("LCK..") + ".._elsewhere", tenDigits(s.live.pid()));
                 },
                 Held::No},
        LockCase{"AnotherDevicesName",
                 [](LockScene& s) {
                     fs::create_symlink(s.other.slavePath(), s.devices / "ttyVIRT1");
                     s.writeLock("LCK..ttyVIRT1", tenDigits(s.live.pid()));
                 },
                 Held::No}),
    [](const auto& info) { return std::string(info.param.name); });

// A lock that names the process that checks is its own claim, and holds nothing against it.
TEST(LockFile, NamingTheCheckingProcessHoldsNothing) {
    LockScene scene;
    scene.writeNodeLock(tenDigits(::getpid()));
    const serial::Error error = serial::checkLineBeforeOpening(scene.usedPath, scene.places());
    EXPECT_EQ(error.status, Status::Ok) << error.holder;
}

// A process beside a pty, in this mount namespace or in one of its own (socat under `unshare -m`,
// a service with PrivateTmp), where it sees the same devpts, or a devpts of its own, under the
// same paths.
class FarEnd {
public:
    enum class Holds {
        ItsOwnPty,            // makes a pty and keeps both ends, as socat does: the far end
        AnotherPtysMaster,    // has the line open beside the master of some other pty: a holder
        SameNumberElsewhere,  // and the master of the same pty number in a devpts of its own
    };

    // `line` is empty for ItsOwnPty: the process makes the line.
    FarEnd(Holds holds, bool ownMountNamespace, const PtyPair* line) {
        int report[2];
        int stop[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            ::close(stop[1]);
            run(holds, ownMountNamespace, line, report[1], stop[0]);
        }
        pid_ = child;
        ::close(report[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char answer[256] = {};
        const ssize_t n = ::read(report[0], answer, sizeof answer - 1);
        ::close(report[0]);
        answer_ = n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : "failed";
    }
    ~FarEnd() {
        ::close(stop_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    bool unsupported() const { return answer_ == "unsupported"; }
    bool failed() const { return answer_ == "failed"; }
    // The pty the process made (ItsOwnPty).
    const std::string& slavePath() const { return answer_; }
    pid_t pid() const { return pid_; }
    // ItsOwnPty: the process writes `text` on its master.
    void send(const std::string& text) { (void)!::write(stop_, text.data(), text.size()); }

private:
    [[noreturn]] static void run(Holds holds, bool ownMountNamespace, const PtyPair* line,
                                 int report, int commands) {
        // The line's master is this test's; the process keeps only what it opens itself.
        if (line) {
            ::close(line->master());
        }
        if (ownMountNamespace &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
            (void)!::write(report, "unsupported", 11);
            ::_exit(0);
        }
        if (ownMountNamespace) {
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
        }
        const int held = line ? ::open(line->slavePath().c_str(), O_RDWR | O_NOCTTY) : -1;
        if (holds == Holds::SameNumberElsewhere &&
            (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0 ||
             ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0)) {
            (void)!::write(report, "unsupported", 11);
            ::_exit(0);
        }
        const unsigned wanted =
            holds == Holds::SameNumberElsewhere ? ptyNumber(line->slavePath()) : 0;
        int master = -1;
        std::string slave;
        for (unsigned made = 0; made <= wanted; ++made) {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            char name[128];
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
                ::ptsname_r(master, name, sizeof name) != 0) {
                (void)!::write(report, "failed", 6);
                ::_exit(1);
            }
            slave = name;
            if (holds != Holds::SameNumberElsewhere || ptyNumber(slave) == wanted) {
                break;
            }
        }
        const int slaveEnd =
            holds == Holds::ItsOwnPty ? ::open(slave.c_str(), O_RDWR | O_NOCTTY) : held;
        if (slaveEnd < 0 || (holds == Holds::SameNumberElsewhere && ptyNumber(slave) != wanted)) {
            (void)!::write(report, "failed", 6);
            ::_exit(1);
        }
        (void)!::write(report, slave.data(), slave.size());
        char text[256];
        ssize_t n = 0;
        while ((n = ::read(commands, text, sizeof text)) > 0) {
            (void)!::write(master, text, static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    static unsigned ptyNumber(const std::string& slavePath) {
        return static_cast<unsigned>(std::stoul(slavePath.substr(slavePath.rfind('/') + 1)));
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    std::string answer_;
};

// The "tty-index:" line of a pty master's fdinfo, which tells a pty's far end.
bool kernelSaysWhichPtyAMasterDrives() {
    const PtyPair probe;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(probe.master()));
    const std::string text((std::istreambuf_iterator<char>(info)), {});
    return text.find("tty-index:") != std::string::npos;
}

struct FarEndCase {
    const char* name;
    FarEnd::Holds holds;
    bool ownMountNamespace;
    bool isHolder;
};

void PrintTo(const FarEndCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyFarEnd : public ::testing::TestWithParam<FarEndCase> {};

// A process that keeps a pty's master beside its slave (socat, so that the master never hangs up)
// is the device the line reaches, not another user of it. It is told by the devpts instance and
// the pty's number, as the kernel knows them, not by the paths either side would use.
TEST_P(PtyFarEnd, IsTheDeviceOnlyWhenItDrivesThisVeryPty) {
    if (!kernelSaysWhichPtyAMasterDrives()) {
        GTEST_SKIP() << "this kernel does not say which pty a master drives";
    }
    using Holds = FarEnd::Holds;
    const Holds holds = GetParam().holds;
    std::unique_ptr<PtyPair> ours;
    if (holds != Holds::ItsOwnPty) {
        ours = std::make_unique<PtyPair>();
    }
    FarEnd other(holds, GetParam().ownMountNamespace, ours.get());
    if (other.unsupported()) {
        GTEST_SKIP() << "no private mount namespace (or devpts instance) for this user";
    }
    ASSERT_FALSE(other.failed());
    const std::string line = ours ? ours->slavePath() : other.slavePath();

    PortOn port(line);
    const serial::Error error = port.open();
    ASSERT_EQ(error.status, GetParam().isHolder ? Status::Busy : Status::Ok) << error.holder;
    if (GetParam().isHolder) {
        EXPECT_TRUE(names(error.holder, other.pid())) << error.holder;
    } else {
        other.send("del otro extremo");
        EXPECT_EQ(port.receive(16), "del otro extremo");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PtyFarEnd,
    ::testing::Values(
        FarEndCase{"ItsOwnPty", FarEnd::Holds::ItsOwnPty, false, false},
        FarEndCase{"AnotherPtysMaster", FarEnd::Holds::AnotherPtysMaster, false, true},
        FarEndCase{"ItsOwnPtyInAnotherMountNamespace", FarEnd::Holds::ItsOwnPty, true, false},
        FarEndCase{"AnotherPtysMasterInAnotherMountNamespace", FarEnd::Holds::AnotherPtysMaster,
                   true, true},
        FarEndCase{"SameNumberInADevptsOfItsOwn", FarEnd::Holds::SameNumberElsewhere, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Another user's program with the line open on its standard input, without a lock, the
// exclusive mode or a controlling terminal.
class PlainHolder {
public:
    explicit PlainHolder(const std::string& path) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        EXPECT_EQ(::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        waitForItsName(pid_, "sleep");
    }
    ~PlainHolder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    PlainHolder(const PlainHolder&) = delete;
    PlainHolder& operator=(const PlainHolder&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct SeenCase {
    const char* name;
    // Makes root's program hold the line; returns its PID (0 when the kernel's claim alone
    // refuses the line) and what undoes the hold.
    std::function<std::pair<pid_t, std::function<void()>>(const PtyPair&, const TempDir&)> hold;
    bool asOrdinaryUser;
    bool refused;
};

void PrintTo(const SeenCase& c, std::ostream* os) {
    *os << c.name;
}

class WhatAUserSees : public ::testing::TestWithParam<SeenCase> {};

// /proc shows an ordinary user the descriptors of its own processes only. What the line itself
// says (a lock file, flock, the exclusive mode) is seen by all; a plain open by another user's
// program only by root.
TEST_P(WhatAUserSees, IsRefusedOnlyWhereTheSystemTellsIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to hold the line as one user and open it as another";
    }
    PtyPair line;
    TempDir dir;
    ASSERT_EQ(::chown(line.slavePath().c_str(), kNobody, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto [holder, release] = GetParam().hold(line, dir);

    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (GetParam().asOrdinaryUser && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(2);
        }
        serial::Error error =
            serial::checkLineBeforeOpening(line.slavePath(), {{dir.path().string()}, "/dev"});
        if (!error) {
            error = PortOn(line.slavePath()).open();
        }
        const std::string answer =
            std::to_string(static_cast<int>(error.status)) + " " + error.holder;
        (void)!::write(result[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(result[1]);
    char answer[512] = {};
    const ssize_t n = ::read(result[0], answer, sizeof answer - 1);
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    release();
    ASSERT_GT(n, 0) << "the check's process failed";
    std::istringstream fields(answer);
    int kind = 0;
    std::string named;
    fields >> kind;
    std::getline(fields >> std::ws, named);
    EXPECT_EQ(static_cast<Status>(kind), GetParam().refused ? Status::Busy : Status::Ok) << named;
    if (GetParam().refused) {
        EXPECT_EQ(named, holder > 0 ? "sleep, PID " + std::to_string(holder) : "");
    }
}

std::pair<pid_t, std::function<void()>> kernelClaim(const PtyPair& line, bool useFlock,
                                                    bool useExclusive) {
    return {0, testing_support::holdInAnotherProcess(line.slavePath(), useFlock, useExclusive)};
}

std::pair<pid_t, std::function<void()>> withALockFile(const PtyPair& line, const TempDir& dir) {
    auto holder = std::make_shared<Sleeper>();
    std::ofstream(dir / ptyLockName(line.slavePath())) << minicomLock(holder->pid());
    return {holder->pid(), [holder]() mutable { holder.reset(); }};
}

std::pair<pid_t, std::function<void()>> openedPlainly(const PtyPair& line) {
    auto holder = std::make_shared<PlainHolder>(line.slavePath());
    return {holder->pid(), [holder]() mutable { holder.reset(); }};
}

INSTANTIATE_TEST_SUITE_P(
    Holders, WhatAUserSees,
    ::testing::Values(
        SeenCase{"ExclusiveModeToAUser",
                 [](const PtyPair& l, const TempDir&) { return kernelClaim(l, false, true); }, true,
                 true},
        SeenCase{"FlockToAUser",
                 [](const PtyPair& l, const TempDir&) { return kernelClaim(l, true, false); }, true,
                 true},
        SeenCase{"LockFileToAUser",
                 [](const PtyPair& l, const TempDir& d) { return withALockFile(l, d); }, true,
                 true},
        SeenCase{"PlainOpenToAUser",
                 [](const PtyPair& l, const TempDir&) { return openedPlainly(l); }, true, false},
        SeenCase{"PlainOpenToRoot",
                 [](const PtyPair& l, const TempDir&) { return openedPlainly(l); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Any user may fill the lock folder. However many junk locks it holds, a lock under the line's
// own name is still read, and the look through /proc still finds a program that has the line open.
struct CrowdedFolderCase {
    const char* name;
    bool lockUnderTheLinesName;  // else the holder has the line open, without any lock
};

void PrintTo(const CrowdedFolderCase& c, std::ostream* os) {
    *os << c.name;
}

// One folder of junk for the suite: making 50 000 files takes most of a second.
class CrowdedLockFolder : public ::testing::TestWithParam<CrowdedFolderCase> {
protected:
    static void SetUpTestSuite() {
        junk_ = new TempDir;
        const int folder = ::open(junk_->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        for (int i = 0; i < 50000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "LCK..ttyJUNK%05d", i);
            const int fd = ::openat(folder, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << name;
            ::close(fd);
        }
        ::close(folder);
    }
    static void TearDownTestSuite() {
        delete junk_;
        junk_ = nullptr;
    }
    static TempDir* junk_;
};

TempDir* CrowdedLockFolder::junk_ = nullptr;

TEST_P(CrowdedLockFolder, StillRefusesTheLineAndNamesItsHolder) {
    LockScene scene;
    const fs::path lock = junk_->path() / scene.nodeLockName();
    std::unique_ptr<PlainHolder> plain;
    pid_t holder = scene.live.pid();
    if (GetParam().lockUnderTheLinesName) {
        std::ofstream(lock) << minicomLock(holder);
    } else {
        plain = std::make_unique<PlainHolder>(scene.usedPath);
        holder = plain->pid();
    }
    const CheckOutcome outcome =
        checkInAChild(scene.usedPath, {{junk_->path().string()}, scene.devices.string()});
    fs::remove(lock);
    ASSERT_TRUE(outcome.finished) << "the check never came back";
    EXPECT_EQ(outcome.status, Status::Busy) << outcome.holder;
    EXPECT_EQ(outcome.holder, "sleep, PID " + std::to_string(holder));
}

INSTANTIATE_TEST_SUITE_P(Holders, CrowdedLockFolder,
                         ::testing::Values(CrowdedFolderCase{"LockUnderTheLinesName", true},
                                           CrowdedFolderCase{"LineOpenWithoutALock", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock folder that those who may not list it may still search (/run/lock at 1733, or 0711):
// a lock under the line's own name is asked for by name. Root lists any folder, so root's check
// runs as nobody; another user's as its owner, from whom the folder hides its list.
class UnlistableLockFolder : public ::testing::TestWithParam<mode_t> {};

TEST_P(UnlistableLockFolder, StillGivesUpALockAskedForByName) {
    LockScene scene;
    const bool root = ::geteuid() == 0;
    const mode_t mode = root ? GetParam() : ((GetParam() & ~0700) | 0300);
    scene.writeNodeLock(minicomLock(scene.live.pid()));
    ASSERT_EQ(::chmod(scene.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(scene.locks.c_str(), mode), 0);
    const CheckOutcome outcome =
        checkInAChild(scene.usedPath, scene.places(), {}, root ? kNobody : ::geteuid());
    ASSERT_EQ(::chmod(scene.locks.c_str(), 0755), 0);
    ASSERT_TRUE(outcome.finished) << "the check never came back";
    EXPECT_EQ(outcome.status, Status::Busy) << outcome.holder;
    EXPECT_EQ(outcome.holder, "sleep, PID " + std::to_string(scene.live.pid()));
}

INSTANTIATE_TEST_SUITE_P(Modes, UnlistableLockFolder, ::testing::Values(01733, 0711),
                         [](const auto& info) {
                             return info.param == 01733 ? "Mode1733" : "Mode0711";
                         });

// A child of this test that readies itself with `readyItself` (given the descriptor its answer
// goes out on; false when it could not), says so, and waits to be killed with the object.
class WaitingChild {
public:
    WaitingChild(const std::function<bool(int report)>& readyItself, const char* failure) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            (void)!::write(ready[1], readyItself(ready[1]) ? "y" : "n", 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        const bool readied = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
        if (!readied) {
            stop();
            throw std::runtime_error(failure);
        }
    }
    ~WaitingChild() { stop(); }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;
    pid_t pid() const { return pid_; }

private:
    void stop() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid_ = -1;
};

// Processes that hold many descriptors each, newer than anything started before them: reading
// their descriptors takes far longer than the look through /proc may. Made by one child that
// fills its table and forks the rest, all killed with it.
class DescriptorCrowd {
public:
    explicit DescriptorCrowd(long descriptorsInAll)
        : child_(
              [descriptorsInAll](int) {
                  rlimit limit{};
                  ::getrlimit(RLIMIT_NOFILE, &limit);
                  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 100000);
                  ::setrlimit(RLIMIT_NOFILE, &limit);
                  const int null = ::open("/dev/null", O_RDONLY);
                  long each = 0;
                  while (null >= 0 && ::dup(null) >= 0) {
                      ++each;
                  }
                  const long others = std::min<long>(2000, descriptorsInAll / std::max(each, 1L));
                  for (long i = 0; i < others; ++i) {
                      if (::fork() == 0) {
                          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                          for (;;) {
                              ::pause();
                          }
                      }
                  }
                  return true;
              },
              "the crowd could not start") {}

private:
    WaitingChild child_;
};

// An older program's controlling terminal is refused however many descriptors newer programs
// hold: the terminals are read before any descriptor.
TEST(ControllingTerminal, IsFoundBehindNewerProgramsWithManyDescriptors) {
    if (testing_support::runsUnderEmulation()) {
        GTEST_SKIP() << "an emulator answers TIOCGSID on a pty master without the session";
    }
    PtyPair line;
    ProcessOnLine shell(line.slavePath(), {"sleep", "60"}, false);
    waitForItsName(shell.pid(), "sleep");
    pid_t session = 0;
    ASSERT_EQ(::ioctl(line.master(), TIOCGSID, &session), 0);
    ASSERT_EQ(session, shell.pid()) << "the line is not that session's terminal";
    DescriptorCrowd crowd(2000000);
    TempDir noLocks;
    const CheckOutcome outcome =
        checkInAChild(line.slavePath(), {{noLocks.path().string()}, "/dev"});
    ASSERT_TRUE(outcome.finished) << "the check never came back";
    EXPECT_EQ(outcome.status, Status::Busy) << outcome.holder;
    EXPECT_EQ(outcome.holder, "sleep, PID " + std::to_string(shell.pid()));
}

speed_t lineSpeed(const PtyPair& device) {
    termios t{};
    EXPECT_EQ(::tcgetattr(device.master(), &t), 0);
    return cfgetospeed(&t);
}

struct UserCase {
    const char* name;
    std::vector<std::string> argv;
    bool keepDescriptor;
    const char* program;  // the name the refusal gives
};

void PrintTo(const UserCase& c, std::ostream* os) {
    *os << c.name;
}

class UsedByAnotherProgram : public ::testing::TestWithParam<UserCase> {};

// No flock and no TIOCEXCL: the other program just has the line, and taking it would change its
// settings under it and share its bytes.
TEST_P(UsedByAnotherProgram, IsRefusedAsBusyNamingItAndLeftAlone) {
    PtyPair device;
    ASSERT_EQ(lineSpeed(device), B38400);
    auto other = std::make_unique<ProcessOnLine>(device.slavePath(), GetParam().argv,
                                                 GetParam().keepDescriptor);
    PortOn port(device.slavePath());
    const int descriptors = testing_support::openDescriptorCount();
    const serial::Error error = port.open();
    EXPECT_EQ(error.status, Status::Busy);
    EXPECT_FALSE(port.isOpen());
    const std::string named =
        std::string(GetParam().program) + ", PID " + std::to_string(other->pid());
    EXPECT_NE(("; " + error.holder).find("; " + named), std::string::npos) << error.holder;
    EXPECT_EQ(lineSpeed(device), B38400) << "the other program's settings stay";
    EXPECT_EQ(testing_support::openDescriptorCount(), descriptors);

    other.reset();
    EXPECT_FALSE(port.open()) << "free again once the other program is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Users, UsedByAnotherProgram,
    ::testing::Values(UserCase{"HeldOpen", {"sleep", "60"}, true, "sleep"},
                      // A shell waiting for a line on its terminal, as on a getty's console.
                      UserCase{"ShellsControllingTerminal", {"sh", "-c", "read line"}, true, "sh"},
                      UserCase{"OnlyAsControllingTerminal", {"sleep", "60"}, false, "sleep"}),
    [](const auto& info) { return std::string(info.param.name); });

// This process's own hold on the line (the port's, once open) is the component's business, never
// another program's. The pty's far end, which holds its master, is another process here, so that
// nothing but that rule leaves this one out.
TEST(LineHolders, LeaveOutThisProcess) {
    if (!kernelSaysWhichPtyAMasterDrives()) {
        GTEST_SKIP() << "this kernel does not say which pty a master drives";
    }
    FarEnd device(FarEnd::Holds::ItsOwnPty, false, nullptr);
    ASSERT_FALSE(device.failed());
    TempDir noLocks;
    const LinePlaces places{{noLocks.path().string()}, "/dev"};
    PortOn ours(device.slavePath());
    ASSERT_FALSE(ours.open());
    const serial::Error alone = serial::checkLineBeforeOpening(device.slavePath(), places);
    EXPECT_EQ(alone.status, Status::Ok) << alone.holder;
    ProcessOnLine other(device.slavePath(), {"sleep", "60"});
    const serial::Error error = serial::checkLineBeforeOpening(device.slavePath(), places);
    EXPECT_EQ(error.status, Status::Busy);
    EXPECT_EQ(error.holder, "sleep, PID " + std::to_string(other.pid()));
}

// A program of any name, "" for one that hides it, with the line open and nothing else of this
// test's: a pty master it kept would make it the line's far end.
class NamedHolder {
public:
    NamedHolder(const std::string& path, const char* name)
        : child_(
              [&](int report) {
                  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                  ::prctl(PR_SET_NAME, name);
                  const int line = ::open(path.c_str(), O_RDWR | O_NOCTTY);
                  const int keep[] = {0, 1, 2, report, line};
                  for (int fd = 3; fd < 1024; ++fd) {
                      if (std::find(std::begin(keep), std::end(keep), fd) == std::end(keep)) {
                          ::close(fd);
                      }
                  }
                  return line >= 0;
              },
              "the holder could not open the line") {}
    pid_t pid() const { return child_.pid(); }

private:
    WaitingChild child_;
};

// More names would make the message unreadable: the first three by PID are enough to act on.
TEST(LineHolders, NameAtMostThreeHolders) {
    PtyPair line;
    const NamedHolder modemManager(line.slavePath(), "ModemManager");
    const NamedHolder nameless(line.slavePath(), "");
    const NamedHolder shell(line.slavePath(), "sh");
    const NamedHolder fourth(line.slavePath(), "sleep");
    if (!(modemManager.pid() < nameless.pid() && nameless.pid() < shell.pid() &&
          shell.pid() < fourth.pid())) {
        GTEST_SKIP() << "the PIDs went round between the holders";
    }
    const TempDir noLocks;
    const serial::Error error =
        serial::checkLineBeforeOpening(line.slavePath(), {{noLocks.path().string()}, "/dev"});
    EXPECT_EQ(error.status, Status::Busy);
    EXPECT_EQ(error.holder, "ModemManager, PID " + std::to_string(modemManager.pid()) + "; PID " +
                                std::to_string(nameless.pid()) + "; sh, PID " +
                                std::to_string(shell.pid()));
}

// Through the component, with the lock directory other programs on this system use: an empty
// one of this process's own over it, in a mount namespace of its own, so that the live folder
// is never touched.
class SystemLockDirectory : public ::testing::Test {
protected:
    PtyPair device;
    std::string lock;

    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0) {
            GTEST_SKIP() << "no mount namespace of its own for this user";
        }
        lock = "/run/lock/" + ptyLockName(device.slavePath());
    }
    void TearDown() override {
        if (!lock.empty()) {
            ::unlink(lock.c_str());
        }
    }
    void writeLock(pid_t pid) { std::ofstream(lock) << tenDigits(pid); }
};

TEST_F(SystemLockDirectory, ALiveLockIsBusyAndNamesItsProcess) {
    Sleeper locker;
    writeLock(locker.pid());
    const serial::Error error = PortOn(device.slavePath()).open();
    EXPECT_EQ(error.status, Status::Busy);
    EXPECT_EQ(error.holder, "sleep, PID " + std::to_string(locker.pid()));
}

TEST_F(SystemLockDirectory, AStaleLockDoesNotBlock) {
    writeLock(pidOfAFinishedProcess());
    EXPECT_FALSE(PortOn(device.slavePath()).open());
}

// A table's text with the line's device numbers put in for {major}, {minor}, {major+1},
// {minor+1} and {minor-1}.
std::string tableFor(dev_t device, std::string text) {
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    const std::pair<const char*, unsigned> numbers[] = {{"{major}", major},
                                                        {"{minor}", minor},
                                                        {"{major+1}", major + 1},
                                                        {"{minor+1}", minor + 1},
                                                        {"{minor-1}", minor - 1}};
    for (const auto& [name, value] : numbers) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
            text.replace(at, std::strlen(name), std::to_string(value));
        }
    }
    return text;
}

struct TableCase {
    const char* name;
    const char* consoles;
    const char* drivers;  // nullptr: the kernel's own
    // SystemConsole, or for a terminal that is no console Busy by the lock on it, or Ok for a
    // device no terminal driver owns.
    Status status;
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelTables : public ::testing::TestWithParam<TableCase> {};

// /proc/consoles and /proc/tty/drivers, as the kernel writes them and cut or broken, name a
// device by its numbers: the console is refused as such, and what no terminal driver owns is no
// line to look for holders of.
TEST_P(KernelTables, NameTheLineByItsDeviceNumbers) {
    const PtyPair first;
    const PtyPair second;
    // A line whose minor number is not 0, so that a range may end below it.
    const PtyPair& line = ::minor(nodeOf(first.slavePath()).st_rdev) != 0 ? first : second;
    const dev_t device = nodeOf(line.slavePath()).st_rdev;
    const Sleeper live;
    const TempDir dir;
    std::ofstream(dir / ptyLockName(line.slavePath())) << tenDigits(live.pid());
    LinePlaces places{{dir.path().string()}, "/dev"};
    places.consoles = (dir / "consoles").string();
    std::ofstream(places.consoles) << tableFor(device, GetParam().consoles);
    if (GetParam().drivers) {
        places.terminalDrivers = (dir / "drivers").string();
        std::ofstream(places.terminalDrivers) << tableFor(device, GetParam().drivers);
    }
    const CheckOutcome outcome = checkInAChild(line.slavePath(), places);
    ASSERT_TRUE(outcome.finished) << "the check never came back";
    EXPECT_EQ(outcome.status, GetParam().status) << outcome.holder;
    if (GetParam().status == Status::Busy) {
        EXPECT_EQ(outcome.holder, "sleep, PID " + std::to_string(live.pid()));
    }
}

constexpr const char* kKernelsOwn = nullptr;

INSTANTIATE_TEST_SUITE_P(
    Tables, KernelTables,
    ::testing::Values(
        TableCase{"ConsoleOnTheLastLine",
                  "tty0                 -WU (E  p  )    4:7\n"
                  "ttyS0                -W- (EC p a)    {major}:{minor}\n",
                  kKernelsOwn, Status::SystemConsole},
        TableCase{"ConsoleOnTheFirstLine",
                  "ttyS0                -W- (EC p a)    {major}:{minor}\n"
                  "tty0                 -WU (E  p  )    4:7\n",
                  kKernelsOwn, Status::SystemConsole},
        TableCase{"ConsoleAfterBlankLinesAndATab", "\n\nttyS0 -W- (EC p a)\t{major}:{minor}",
                  kKernelsOwn, Status::SystemConsole},
        TableCase{"ConsoleOfTheNextMinor", "ttyS0   -W- (EC p a)    {major}:{minor+1}\n",
                  kKernelsOwn, Status::Busy},
        TableCase{"ConsoleOfTheNextMajor", "ttyS0   -W- (EC p a)    {major+1}:{minor}\n",
                  kKernelsOwn, Status::Busy},
        TableCase{"NoConsoles", "", kKernelsOwn, Status::Busy},
        TableCase{"AConsoleWithoutANumber", "ttyS0   -W- (EC p a)\n", kKernelsOwn, Status::Busy},
        TableCase{"ABrokenConsoleNumber", "ttyS0   -W- (EC p a)    {major}:{minor}x\n", kKernelsOwn,
                  Status::Busy},
        TableCase{"DriverRangeFromTheLine", "",
                  "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                  "serial               /dev/ttyS       4 64-111 serial\n"
                  "pty_slave            /dev/pts      {major} {minor}-1048575 pty:slave\n",
                  Status::Busy},
        TableCase{"DriverRangeUpToTheLine", "", "pty_slave /dev/pts {major} 0-{minor} pty:slave\n",
                  Status::Busy},
        TableCase{"DriverRangeAfterTheLine", "",
                  "pty_slave /dev/pts {major} {minor+1}-1048575 pty:slave\n", Status::Ok},
        TableCase{"DriverRangeBeforeTheLine", "",
                  "pty_slave /dev/pts {major} 0-{minor-1} pty:slave\n", Status::Ok},
        TableCase{"DriverOfTheLineAlone", "", "pty_slave /dev/pts {major} {minor} pty:slave\n",
                  Status::Busy},
        TableCase{"DriverOfTheNextMinorAlone", "",
                  "pty_slave /dev/pts {major} {minor+1} pty:slave\n", Status::Ok},
        TableCase{"DriverOfThePreviousMinorAlone", "",
                  "pty_slave /dev/pts {major} {minor-1} pty:slave\n", Status::Ok},
        TableCase{"DriverOfTheNextMajor", "", "pty_slave /dev/pts {major+1} 0-1048575 pty:slave\n",
                  Status::Ok},
        TableCase{"NoDrivers", "", "", Status::Ok},
        TableCase{"ADriverLineCutShort", "", "pty_slave /dev/pts {major}\n", Status::Ok},
        TableCase{"AWordRunningOnFromTheMajor", "",
                  "pty_slave /dev/pts {major}x 0-1048575 pty:slave\n", Status::Ok},
        TableCase{"AWordInTheRange", "", "pty_slave /dev/pts {major} {minor}-x pty:slave\n",
                  Status::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// Every program has /dev/null open: by the kernel's own table it is no line, and nothing holds it.
TEST(KernelTables, DevNullIsNoLineThoughEveryProgramHasItOpen) {
    const TempDir noLocks;
    const serial::Error error =
        serial::checkLineBeforeOpening("/dev/null", {{noLocks.path().string()}, "/dev"});
    EXPECT_EQ(error.status, Status::Ok) << error.holder;
}

struct NotALineCase {
    const char* name;
    const char* path;
    Status expected;
};

void PrintTo(const NotALineCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedWithoutOpening : public ::testing::TestWithParam<NotALineCase> {};

// Opening these would make a new pty or write into the system's console, so they are judged by
// their device numbers alone.
TEST_P(RefusedWithoutOpening, IsItsOwnKind) {
    if (::access(GetParam().path, F_OK) != 0) {
        GTEST_SKIP() << GetParam().path << " is not on this system";
    }
    PortOn port(GetParam().path);
    const std::string descriptors = testing_support::describeDescriptors();
    EXPECT_EQ(port.open().status, GetParam().expected);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(testing_support::describeDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RefusedWithoutOpening,
    ::testing::Values(NotALineCase{"PtyMultiplexer", "/dev/ptmx", Status::NotASerialPort},
                      NotALineCase{"PtyMultiplexerInDevpts", "/dev/pts/ptmx",
                                   Status::NotASerialPort},
                      NotALineCase{"SystemConsole", "/dev/console", Status::SystemConsole}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
