// CONECTAR on a busy machine: how long a click takes to reach the connected look or its message
// in the real window, and the component's open it waits for, with thousands of other processes
// each holding many descriptors, beside the same on the idle machine.
//
//   line_holders_bench [PROCESSES [DESCRIPTORS]]    default 10000 processes x 50 descriptors
//
// The crowd is real processes (they share this program's memory, so each costs little more than
// its descriptor table); their descriptors are /dev/null, pipes, sockets, files and the like. Two
// other programs hold the line in turn, with a plain open and no lock: one started before the
// crowd (lowest PID), one after it (highest); a third, also older than the crowd, has a line as
// its controlling terminal only. On the idle machine the check then runs against a lock folder of
// the bench's own, filled with up to 200 000 junk LCK..* files. Exits with status 1 when any
// click, open or check took longer than 100 ms.
//
// The window runs on Qt's offscreen platform; a click is timed from the button's click() to the
// end of the repaint it causes, with the caption then read.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_watcher.h"
#include "form1.h"
#include "form1_controls.h"
#include "line_holders.h"
#include "pty_pair.h"
#include "serial_port.h"
#include "temp_dir.h"
#include "window_under_test.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGoalMs = 100;
constexpr int kOpens = 5;

// A crowd member only waits. It runs on the memory it shares with this program, so it makes
// raw system calls and touches nothing the C library keeps per thread.
int waitForever(void*) {
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // ppoll on nothing, with no end: pause(2), which arm64 and other newer ABIs do not have.
    for (;;) {
        ::syscall(SYS_ppoll, nullptr, 0, nullptr, nullptr, 0);
    }
}

class Crowd {
public:
    Crowd(int processes, int descriptors) : stacks_(kStackSize * std::size_t(processes)) {
        std::vector<int> opened;
        while (countOpen() < descriptors) {
            openSome(opened, descriptors - countOpen());
        }
        for (int i = 0; i < processes; ++i) {
            char* top = stacks_.data() + kStackSize * std::size_t(i + 1);
            const pid_t pid = ::clone(waitForever, top, CLONE_VM | SIGCHLD, nullptr);
            if (pid < 0) {
                std::perror("clone");
                break;
            }
            pids_.push_back(pid);
        }
        for (int fd : opened) {
            ::close(fd);
        }
    }
    ~Crowd() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : pids_) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::size_t size() const { return pids_.size(); }

private:
    static constexpr std::size_t kStackSize = 16 * 1024;

    static int countOpen() {
        int count = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            count += ::fcntl(fd, F_GETFD) >= 0;
        }
        return count;
    }
    static void openSome(std::vector<int>& opened, int wanted) {
        int pipeEnds[2];
        int sockets[2];
        const int some[] = {
            ::open("/dev/null", O_RDWR),
            ::open("/dev/zero", O_RDONLY),
            ::open("/proc/self/exe", O_RDONLY),
            ::open("/", O_RDONLY | O_DIRECTORY),
            ::eventfd(0, 0),
            ::pipe(pipeEnds) == 0 ? pipeEnds[0] : -1,
            pipeEnds[1],
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) == 0 ? sockets[0] : -1,
            sockets[1],
        };
        for (int fd : some) {
            if (fd >= 0 && wanted-- > 0) {
                opened.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    std::vector<char> stacks_;
    std::vector<pid_t> pids_;
};

// Another program that opens the line as a plain program would: no lock, no exclusive mode, not
// its controlling terminal; or, `asTerminal`, one whose controlling terminal the line is, holding
// no descriptor on it (a getty, an old shell). Forked now, so its PID places it in the process
// table; takes the line later.
class Rival {
public:
    explicit Rival(bool asTerminal = false) {
        if (::pipe(path_) != 0 || ::pipe(ready_) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Not the pty's master, which would make it the line's far end.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != path_[0] && fd != ready_[1]) {
                    ::close(fd);
                }
            }
            char path[256] = {};
            const ssize_t n = ::read(path_[0], path, sizeof path - 1);
            int fd = -1;
            if (n > 0 && !asTerminal) {
                fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            } else if (n > 0 && ::setsid() >= 0 && (fd = ::open(path, O_RDWR | O_NONBLOCK)) >= 0 &&
                       ::ioctl(fd, TIOCSCTTY, 0) == 0) {
                ::close(fd);  // the session keeps it as its terminal
            } else {
                fd = -1;
            }
            (void)!::write(ready_[1], fd >= 0 ? "y" : "n", 1);
            for (;;) {
                ::pause();
            }
        }
    }
    ~Rival() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        for (int fd : {path_[0], path_[1], ready_[0], ready_[1]}) {
            ::close(fd);
        }
    }
    bool hold(const std::string& line) {
        char answer = 0;
        return ::write(path_[1], line.c_str(), line.size()) == ssize_t(line.size()) &&
               ::read(ready_[0], &answer, 1) == 1 && answer == 'y';
    }

private:
    int path_[2] = {-1, -1};
    int ready_[2] = {-1, -1};
    pid_t pid_ = -1;
};

struct Opens {
    std::vector<double> ms;
    int refused = 0;
};

Opens timeOpens(const std::string& line) {
    serial::PortTable table;
    table.fill(line);
    Opens opens;
    testing_support::FakeWatcher watcher;
    for (int i = 0; i < kOpens; ++i) {
        serial::SerialPort port(table, watcher);
        const auto start = Clock::now();
        const serial::Error error = port.setPortOpen(true);
        opens.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        opens.refused += error.status == serial::Status::Busy;
        (void)port.setPortOpen(false);
    }
    return opens;
}

// Clicks CONECTAR in the window and times it to the repainted connected look or the message,
// then disconnects.
Opens timeClicks(const std::string& line) {
    serial::PortTable table;
    table.fill(line);
    testing_support::TestDesktop* desktop = nullptr;
    const std::unique_ptr<Form1> window = testing_support::makeForm1(table, desktop);
    Form1& form = *window;
    int messages = 0;
    desktop->onReport = [&](const QString&) { ++messages; };
    form.show();
    QPushButton* cmdcon = testing_support::controls(form).cmdcon;
    testing_support::controls(form).cmbsel->setCurrentIndex(0);
    QCoreApplication::processEvents();
    Opens clicks;
    for (int i = 0; i < kOpens; ++i) {
        const int before = messages;
        const auto start = Clock::now();
        cmdcon->click();
        form.repaint();
        QCoreApplication::processEvents();
        const bool connected = cmdcon->text() == "DESCONECTAR";
        clicks.ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        clicks.refused += !connected && messages > before;
        if (connected) {
            cmdcon->click();
            QCoreApplication::processEvents();
        }
    }
    return clicks;
}

// The check alone against a lock folder of the bench's own, as the open makes it.
Opens timeChecks(const std::string& line, const serial::LinePlaces& places) {
    Opens checks;
    for (int i = 0; i < kOpens; ++i) {
        const auto start = Clock::now();
        const serial::Error error = serial::checkLineBeforeOpening(line, places);
        checks.ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        checks.refused += error.status == serial::Status::Busy;
    }
    return checks;
}

// How far the look for controlling terminals reaches within kHolderSearchTime: a getsid() for
// every process, then one /proc/PID/stat for each session's leader.
void reportTerminalReach() {
    DIR* proc = ::opendir("/proc");
    std::vector<pid_t> pids;
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
            pids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
    }
    if (proc) {
        ::closedir(proc);
    }
    const auto start = Clock::now();
    std::vector<pid_t> sessions;
    for (const pid_t pid : pids) {
        sessions.push_back(::getsid(pid));
    }
    const auto asked = Clock::now();
    std::sort(sessions.begin(), sessions.end());
    sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
    char stat[512];
    for (const pid_t leader : sessions) {
        const int fd =
            ::open(("/proc/" + std::to_string(leader) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)!::read(fd, stat, sizeof stat);
            ::close(fd);
        }
    }
    const auto end = Clock::now();
    const double askMs = std::chrono::duration<double, std::milli>(asked - start).count();
    const double readMs = std::chrono::duration<double, std::milli>(end - asked).count();
    const double perProcess = askMs / double(pids.size());
    const double perSession = readMs / double(std::max<std::size_t>(sessions.size(), 1));
    std::printf(
        "controlling terminals: %zu processes asked in %.1f ms, %zu sessions read in %.1f "
        "ms; within %lld ms: %.0f processes of one session each, %.0f in sessions of 10\n",
        pids.size(), askMs, sessions.size(), readMs,
        static_cast<long long>(serial::kHolderSearchTime.count()),
        double(serial::kHolderSearchTime.count()) / (perProcess + perSession),
        double(serial::kHolderSearchTime.count()) / (perProcess + perSession / 10));
}

// A lock folder that any user has filled with `count` empty LCK..* files.
void fillWithJunk(const testing_support::TempDir& folder, int from, int to) {
    const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = from; i < to; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LCK..ttyJUNK%06d", i);
        const int fd = ::openat(dir, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ::close(dir);
}

double worst = 0;

void report(const char* what, const Opens& opens, const char* expected) {
    std::vector<double> sorted = opens.ms;
    std::sort(sorted.begin(), sorted.end());
    worst = std::max(worst, sorted.back());
    std::printf("%-46s first %7.1f ms, median %7.1f ms, max %7.1f ms; refused %d of %zu (%s)\n",
                what, opens.ms.front(), sorted[sorted.size() / 2], sorted.back(), opens.refused,
                opens.ms.size(), expected);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int processes = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int descriptors = argc > 2 ? std::atoi(argv[2]) : 50;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    auto oldRival = std::make_unique<Rival>();
    auto oldSession = std::make_unique<Rival>(true);
    const auto spawnStart = Clock::now();
    auto crowd = std::make_unique<Crowd>(processes, descriptors);
    std::printf("busy machine: %zu processes x %d descriptors, made in %.0f ms\n", crowd->size(),
                descriptors,
                std::chrono::duration<double, std::milli>(Clock::now() - spawnStart).count());
    auto newRival = std::make_unique<Rival>();
    testing_support::PtyPair device;

    report("busy, line free, click:", timeClicks(device.slavePath()), "should be 0");
    report("busy, line free, open:", timeOpens(device.slavePath()), "should be 0");
    if (oldRival->hold(device.slavePath())) {
        report("busy, held by one older than all, click:", timeClicks(device.slavePath()), "held");
        report("busy, held by one older than all, open:", timeOpens(device.slavePath()), "held");
    }
    oldRival.reset();
    reportTerminalReach();
    {
        testing_support::PtyPair terminal;
        if (oldSession->hold(terminal.slavePath())) {
            report("busy, terminal of one older than all, click:", timeClicks(terminal.slavePath()),
                   "held");
            report("busy, terminal of one older than all, open:", timeOpens(terminal.slavePath()),
                   "held");
        }
        oldSession.reset();
    }
    testing_support::TempDir junkLocks;
    if (newRival->hold(device.slavePath())) {
        report("busy, held by one newer than all, click:", timeClicks(device.slavePath()), "held");
        report("busy, held by one newer than all, open:", timeOpens(device.slavePath()), "held");
        fillWithJunk(junkLocks, 0, 50000);
        report("busy, held, 50000 junk locks, check:",
               timeChecks(device.slavePath(), {{junkLocks.path().string()}, "/dev"}), "held");
    }
    newRival.reset();
    crowd.reset();
    const double busyWorst = worst;
    report("idle, line free, click:", timeClicks(device.slavePath()), "should be 0");
    report("idle, line free, open:", timeOpens(device.slavePath()), "should be 0");
    Rival idleRival;
    if (idleRival.hold(device.slavePath())) {
        report("idle, held by another program, click:", timeClicks(device.slavePath()), "held");
        report("idle, held by another program, open:", timeOpens(device.slavePath()), "held");
        // The same holder behind a lock folder full of junk.
        const testing_support::TempDir locks;
        int made = 0;
        for (const int junk : {0, 10000, 50000, 200000}) {
            fillWithJunk(locks, made, junk);
            made = junk;
            const std::string what = "idle, held, " + std::to_string(junk) + " junk locks, check:";
            report(what.c_str(), timeChecks(device.slavePath(), {{locks.path().string()}, "/dev"}),
                   "held");
        }
    }
    std::printf(
        "slowest click or open on the busy machine: %.1f ms, slowest of all: %.1f ms "
        "(goal: %.0f ms)\n",
        busyWorst, worst, kGoalMs);
    return worst <= kGoalMs ? 0 : 1;
}
