// A signal from outside ends the program without asking anything: the line gets its settings
// back and loses the exclusive mode, so the next instance connects, whatever else is going on
// and however many signals come.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "serial_port.h"

namespace {

using testing_support::PtyPair;

// The probe program, connected to COM1 on `path`.
class RunningProgram {
public:
    // `settings` replace those of this process's environment with the same names.
    explicit RunningProgram(const std::string& path, const std::string& mode = {},
                            std::vector<std::string> settings = {"QT_QPA_PLATFORM=offscreen"}) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> environment;
        for (char** variable = environ; *variable; ++variable) {
            const std::string name = std::string(*variable).substr(0, std::strcspn(*variable, "="));
            if (std::none_of(settings.begin(), settings.end(), [&](const std::string& setting) {
                    return setting.rfind(name + "=", 0) == 0;
                })) {
                environment.push_back(*variable);
            }
        }
        for (std::string& setting : settings) {
            environment.push_back(setting.data());
        }
        environment.push_back(nullptr);
        std::string program = VINTRALA_SIGNAL_CLOSE_PROBE;
        std::string argument = path;
        std::string modeArgument = mode;
        char* argv[] = {program.data(), argument.data(),
                        mode.empty() ? nullptr : modeArgument.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environment.data()) !=
            0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        output_ = out[0];
        errors_ = err[0];
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
        if (errors_ >= 0) {
            ::close(errors_);
        }
    }

    // True once the program says it connected; false if it ended or said nothing in time.
    bool connected() { return says("connected\n"); }
    // True once the program says `line`, the next thing it says.
    bool says(const std::string& line) {
        std::string said;
        while (said.find('\n') == std::string::npos) {
            pollfd p{output_, POLLIN, 0};
            char buffer[64];
            if (::poll(&p, 1, 20000) <= 0) {
                return false;
            }
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            said.append(buffer, static_cast<std::size_t>(n));
        }
        return said == line;
    }

    // Everything the program wrote to standard error, once it has ended.
    std::string errorOutput() {
        std::string all;
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(errors_, buffer, sizeof buffer)) > 0) {
            all.append(buffer, static_cast<std::size_t>(n));
        }
        return all;
    }

    // Waits for the program to end; its wait status, or -1 if it did not end in time.
    int waitForExit() {
        for (int tick = 0; tick < 1000; ++tick) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            ::poll(nullptr, 0, 10);
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
};

termios settingsOf(const PtyPair& device) {
    termios t{};
    EXPECT_EQ(::tcgetattr(device.master(), &t), 0);  // on Linux the master reports the slave's
    return t;
}

bool exclusiveModeOn(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY;  // an ordinary user is turned away by the mode itself
    }
    int exclusive = 0;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    ::close(fd);
    return exclusive != 0;
}

// The line as another program left it: canonical, echoing, 38400 baud.
void setUpAsAShellWould(const PtyPair& device) {
    termios before = settingsOf(device);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(device.master(), TCSANOW, &before), 0);
    ASSERT_EQ(cfgetospeed(&before), B38400);
}

bool lockedByAnother(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// What the program must leave behind however it ended: the line as it found it, free.
void expectTheLineGivenBack(const PtyPair& device) {
    const termios after = settingsOf(device);
    EXPECT_EQ(cfgetospeed(&after), B38400);
    EXPECT_EQ(cfgetispeed(&after), B38400);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_FALSE(exclusiveModeOn(device.slavePath()));
    EXPECT_FALSE(lockedByAnother(device.slavePath()));
}

class CloseSignal : public ::testing::TestWithParam<int> {};

TEST_P(CloseSignal, ClosesTheLineAsTheWindowsCloseDoes) {
    if (!testing_support::kernelAnswersExclusiveQuery()) {
        GTEST_SKIP() << "the kernel does not answer TIOCGEXCL here (qemu-user), so the line's "
                        "exclusive mode cannot be seen";
    }
    PtyPair device;
    setUpAsAShellWould(device);

    {
        RunningProgram program(device.slavePath());
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(program.connected());
        const termios connected = settingsOf(device);
        ASSERT_EQ(cfgetospeed(&connected), B9600);
        ASSERT_TRUE(exclusiveModeOn(device.slavePath()));

        ASSERT_EQ(::kill(program.pid(), GetParam()), 0);
        const int status = program.waitForExit();
        ASSERT_NE(status, -1) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "ended by the signal itself, not by the window's close: status " << status;
    }
    expectTheLineGivenBack(device);
    RunningProgram next(device.slavePath());
    EXPECT_TRUE(next.connected()) << "a new instance takes the line";
}

struct Ending {
    const char* name;
    const char* mode;          // what the program is doing when the signals come
    std::vector<int> signals;  // sent one right after the other
    bool orderly;              // ends with status 0 and its notice, not by the signal itself
    const char* notice;        // what its one line on standard error says, when orderly
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

const Ending kEndings[] = {
    {"TwoSigtermsAtOnce", "", {SIGTERM, SIGTERM}, false, nullptr},
    {"SigtermThenTheClosingShellsSighup", "", {SIGTERM, SIGHUP}, false, nullptr},
    {"SighupThenSigterm", "queue", {SIGHUP, SIGTERM}, false, nullptr},
    {"SigquitAtOnce", "", {SIGQUIT}, false, nullptr},
    {"SigabrtAtOnce", "queue", {SIGABRT}, false, nullptr},
    {"SigtermWithOutputQueued", "queue", {SIGTERM}, true, "bytes que esperaban en la cola"},
    {"SigtermWhileTheCloseQuestionIsUp", "ask", {SIGTERM}, true, "bytes que esperaban en la cola"},
    {"SigtermWithNothingQueued", "", {SIGTERM}, true, "no quedaba nada por enviar"},
};

class SignalEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(SignalEnding, GivesTheLineBackFirst) {
    if (!testing_support::kernelAnswersExclusiveQuery()) {
        GTEST_SKIP() << "the kernel does not answer TIOCGEXCL here (qemu-user), so the line's "
                        "exclusive mode cannot be seen";
    }
    const Ending& ending = GetParam();
    PtyPair device;
    setUpAsAShellWould(device);
    {
        RunningProgram program(device.slavePath(), ending.mode);
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(program.connected());
        if (std::string(ending.mode) == "ask") {
            ASSERT_TRUE(program.says("asking\n"));
        }
        for (const int number : ending.signals) {
            ASSERT_EQ(::kill(program.pid(), number), 0);
        }
        const int status = program.waitForExit();
        ASSERT_NE(status, -1) << "the program did not end";
        if (ending.orderly) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            const std::string said = program.errorOutput();
            EXPECT_NE(said.find("terminado por una señal"), std::string::npos) << said;
            EXPECT_NE(said.find(ending.notice), std::string::npos) << said;
            std::size_t ours = 0;  // Qt may have warnings of its own there
            for (std::size_t at = said.find("vintrala:"); at != std::string::npos;
                 at = said.find("vintrala:", at + 1)) {
                ++ours;
            }
            EXPECT_EQ(ours, 1u) << said;
        }
    }
    expectTheLineGivenBack(device);
    RunningProgram next(device.slavePath());
    EXPECT_TRUE(next.connected()) << "a new instance takes the line";
}

INSTANTIATE_TEST_SUITE_P(Endings, SignalEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Ended quickly, with nothing to wait for: no question, no drain of what is queued.
TEST(SignalEnding, SigtermWithOutputQueuedEndsWithinASecond) {
    PtyPair device;
    RunningProgram program(device.slavePath(), "queue");
    ASSERT_TRUE(program.connected());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    ASSERT_NE(program.waitForExit(), -1);
    // A drain alone would hold the close for the whole drain limit; staying under it tells "no
    // drain wait" from one drain while leaving the program's own ending room on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, serial::kCloseDrainLimit);
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             switch (info.param) {
                                 case SIGTERM:
                                     return std::string("SIGTERM");
                                 case SIGINT:
                                     return std::string("SIGINT");
                                 default:
                                     return std::string("SIGHUP");
                             }
                         });

// The signals ignored by whoever started the program, as nohup does for SIGHUP and a shell
// script for SIGQUIT of a job it puts in the background.
std::uint64_t ignoredSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

class IgnoredSignal : public ::testing::TestWithParam<int> {};

// A signal the user chose to ignore stays ignored; the others still end the program cleanly.
TEST_P(IgnoredSignal, StaysIgnored) {
    if (testing_support::runsUnderEmulation()) {
        GTEST_SKIP() << "under an emulator /proc shows the emulator's own signal dispositions";
    }
    const int number = GetParam();
    PtyPair device;
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(number, &ignore, &previous), 0);
    RunningProgram program(device.slavePath());
    ::sigaction(number, &previous, nullptr);
    ASSERT_TRUE(program.connected());
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    EXPECT_NE(ignoredSignals(program.pid()) & bit, 0u) << "signal " << number << " was taken over";
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const int status = program.waitForExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal, ::testing::Values(SIGHUP, SIGQUIT, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGHUP    ? "SIGHUP"
                                                : info.param == SIGQUIT ? "SIGQUIT"
                                                                        : "SIGINT");
                         });

// Ends no window closes: exit() from inside the event loop, and the faults of a crash. Each one
// comes with output queued, and leaves the line as the program found it before the end it
// would have had without the program's help.
struct AbruptEnd {
    const char* mode;
    int signal;  // the signal the program dies of; 0 when it exits
};

void PrintTo(const AbruptEnd& end, std::ostream* out) {
    *out << end.mode;
}

class AbruptEnding : public ::testing::TestWithParam<AbruptEnd> {};

TEST_P(AbruptEnding, GivesTheLineBack) {
    if (!testing_support::kernelAnswersExclusiveQuery()) {
        GTEST_SKIP() << "the kernel does not answer TIOCGEXCL here (qemu-user), so the line's "
                        "exclusive mode cannot be seen";
    }
    const AbruptEnd& end = GetParam();
    PtyPair device;
    setUpAsAShellWould(device);
    {
        RunningProgram program(device.slavePath(), end.mode);
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(program.connected());
        const int status = program.waitForExit();
        ASSERT_NE(status, -1) << "the program did not end";
        if (end.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal)
                << "status " << status;
        }
    }
    expectTheLineGivenBack(device);
    RunningProgram next(device.slavePath());
    EXPECT_TRUE(next.connected()) << "a new instance takes the line";
}

INSTANTIATE_TEST_SUITE_P(Ends, AbruptEnding,
                         ::testing::Values(AbruptEnd{"exit", 0}, AbruptEnd{"segv", SIGSEGV},
                                           AbruptEnd{"bus", SIGBUS}, AbruptEnd{"fpe", SIGFPE},
                                           AbruptEnd{"ill", SIGILL}),
                         [](const auto& info) { return std::string(info.param.mode); });

// An X server of the test's own, on a display number it picks itself.
class XServer {
public:
    XServer() {
        int number[2];
        if (::pipe2(number, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, number[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"),
                        const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"),
                        const_cast<char*>("-screen"),
                        const_cast<char*>("0"),
                        const_cast<char*>("640x480x24"),
                        nullptr};
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(number[1]);
        std::string said;
        pollfd p{number[0], POLLIN, 0};
        char buffer[16];
        ssize_t n = 0;
        while (said.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1 &&
               (n = ::read(number[0], buffer, sizeof buffer)) > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(number[0]);
        if (said.find('\n') != std::string::npos) {
            display_ = ":" + said.substr(0, said.find('\n'));
        }
    }
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }  // empty when it did not start
    // As the server going away does: its clients' connections end. SIGTERM, so that the server
    // still removes its lock file and socket.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The display goes away under the window (the X server ends, an ssh -X drops): Qt ends the
// program with exit(1), without closing the window.
TEST(LostDisplay, GivesTheLineBack) {
    if (!testing_support::kernelAnswersExclusiveQuery()) {
        GTEST_SKIP() << "the kernel does not answer TIOCGEXCL here (qemu-user), so the line's "
                        "exclusive mode cannot be seen";
    }
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    PtyPair device;
    setUpAsAShellWould(device);
    {
        RunningProgram program(
            device.slavePath(), "queue",
            {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server.display(), "XAUTHORITY=/nonexistent"});
        ASSERT_GT(program.pid(), 0);
        ASSERT_TRUE(program.connected());
        server.stop();
        const int status = program.waitForExit();
        ASSERT_NE(status, -1) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        const std::string said = program.errorOutput();
        EXPECT_NE(said.find("X11 connection broke"), std::string::npos) << said;
    }
    expectTheLineGivenBack(device);
}

}  // namespace
