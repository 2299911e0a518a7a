// Start-up and memory of the real program beside the plain floor (plain_floor), interleaved on a
// private Xvfb: the time from exec to the window mapped, resident memory 2 s after it maps, and
// resident memory connected and quiet before and 2 s after a 20 MB stream through a pty, with
// the CPU the stream cost. One unmeasured round first; the medians of the rest, and their ratio.
//
//   start_bench VINTRALA FLOOR COM1_PATH [ROUNDS [start|full [FLOOR_OPTION]]]
//
// With "start", each run ends once the window has mapped: the start-up figure alone, quickly.
// FLOOR_OPTION goes to the floor after the line's path (plain_floor's --note-in-arial).
// VINTRALA must be built with COM1_PATH as COM1: each run links it to a fresh pty. The floor is
// given the pty's path and opens it at start; Vintrala is connected with xdotool, as a user
// would: COM1 typed into the port field, then CONECTAR.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kStreamBytes = 20'000'000;
// The floor takes 4 KB a tick and cannot keep up; its stream stops here.
constexpr auto kStreamLimit = 10s;

struct Run {
    double startMs = 0;
    double residentMiB = 0;      // 2 s after the window maps
    double beforeStreamMiB = 0;  // connected and quiet
    double afterStreamMiB = 0;   // 2 s after the last byte was written
    double streamedMB = 0;
    double cpuMsPerMB = 0;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "start_bench: %s\n", why.c_str());
    std::exit(1);
}

// From smaps_rollup, which counts the pages; status's VmRSS may lag by batches of pages per CPU.
double residentMiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            return std::stod(line.substr(4)) / 1024.0;
        }
    }
    return 0;
}

// User and system CPU of the process, in milliseconds.
double cpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t field = text.rfind(')');  // the name may hold spaces
    std::vector<std::string> fields;
    std::string word;
    for (std::size_t i = field + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(word);
            word.clear();
        } else {
            word += text[i];
        }
    }
    // state is field 3; utime and stime are 14 and 15.
    const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool holds(pid_t pid, const std::string& path) {
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// A private X server on a free display; DISPLAY names it from here on.
pid_t startXvfb() {
    int ready[2];
    if (pipe(ready) != 0) {
        fail("pipe");
    }
    const pid_t server = fork();
    if (server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the benchmark
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
               "1024x768x24", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char number[32] = {};
    std::size_t got = 0;
    while (got < sizeof number - 1) {
        const ssize_t count = read(ready[0], number + got, sizeof number - 1 - got);
        if (count <= 0 || std::memchr(number, '\n', got + static_cast<std::size_t>(count))) {
            got += count > 0 ? static_cast<std::size_t>(count) : 0;
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    close(ready[0]);
    if (got == 0) {
        fail("Xvfb did not start (is it installed?)");
    }
    setenv("DISPLAY", (":" + std::string(number, std::strcspn(number, "\n"))).c_str(), 1);
    return server;
}

class Bench {
public:
    Bench(std::string vintrala, std::string floor, std::string floorOption, std::string link,
          bool startOnly)
        : vintrala_(std::move(vintrala)),
          floor_(std::move(floor)),
          floorOption_(std::move(floorOption)),
          link_(std::move(link)),
          startOnly_(startOnly) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            fail("cannot open the X display");
        }
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    }
    ~Bench() { XCloseDisplay(display_); }

    Run run(bool isFloor) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            fail("no pty");
        }
        const std::string slave = ptsname(master);
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(slave, link_);

        Run result;
        while (XPending(display_) > 0) {  // what earlier runs left
            XEvent ignored;
            XNextEvent(display_, &ignored);
        }
        const auto started = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = open("/dev/null", O_WRONLY);  // Qt's notes and the farewell line
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            if (isFloor) {
                const char* option = floorOption_.empty() ? nullptr : floorOption_.c_str();
                execl(floor_.c_str(), floor_.c_str(), slave.c_str(), option,
                      static_cast<char*>(nullptr));
            } else {
                execl(vintrala_.c_str(), vintrala_.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        const Window window = waitForMap(started + 20s);
        result.startMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (startOnly_) {
            std::this_thread::sleep_for(200ms);  // lets it settle before the next one starts
            finish(pid, master);
            return result;
        }
        std::this_thread::sleep_for(2s);
        result.residentMiB = residentMiB(pid);

        if (!isFloor) {
            connect(window);
        }
        const auto connectBy = Clock::now() + 10s;
        while (!holds(pid, slave) && Clock::now() < connectBy) {
            std::this_thread::sleep_for(20ms);
        }
        if (!holds(pid, slave)) {
            fail("the program did not open the line");
        }
        std::this_thread::sleep_for(2s);
        result.beforeStreamMiB = residentMiB(pid);
        const double cpuBefore = cpuMs(pid);
        const std::size_t streamed = stream(master, Clock::now() + kStreamLimit);
        std::this_thread::sleep_for(2s);
        result.afterStreamMiB = residentMiB(pid);
        result.streamedMB = static_cast<double>(streamed) / 1e6;
        result.cpuMsPerMB = (cpuMs(pid) - cpuBefore) / result.streamedMB;

        finish(pid, master);
        return result;
    }

private:
    void finish(pid_t pid, int master) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(master);
        std::filesystem::remove(link_);
    }

    Window waitForMap(Clock::time_point deadline) {
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect) {
                    return event.xmap.window;
                }
            }
            poll(&connection, 1, 100);
        }
        fail("no window was mapped");
    }

    static void xdotool(const std::vector<std::string>& words) {
        std::string command = "xdotool";
        for (const std::string& word : words) {
            command += " " + word;
        }
        if (std::system(command.c_str()) != 0) {
            fail("xdotool failed (is it installed?)");
        }
    }

    // COM1 typed over the port field's text, then CONECTAR clicked.
    static void connect(Window window) {
        const std::string id = std::to_string(window);
        xdotool({"mousemove", "--window", id, "100", "154", "click", "1", "key", "ctrl+a", "type",
                 "COM1"});
        xdotool({"mousemove", "--window", id, "104", "184", "click", "1"});
    }

    // Printable lines of 64 characters, as fast as the line takes them, until kStreamBytes or
    // the deadline.
    static std::size_t stream(int master, Clock::time_point deadline) {
        std::string block;
        for (int i = 0; block.size() < 65'536; ++i) {
            char line[80];
            std::snprintf(line, sizeof line,
                          "%08d la línea de un aparato que informa sin cesar\r\n", i);
            block += line;
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        std::size_t written = 0;
        pollfd room{master, POLLOUT, 0};
        while (written < kStreamBytes && Clock::now() < deadline) {
            const std::size_t at = written % block.size();
            const std::size_t size = std::min(block.size() - at, kStreamBytes - written);
            const ssize_t count = write(master, block.data() + at, size);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
            } else {
                poll(&room, 1, 100);
            }
        }
        return written;
    }

    std::string vintrala_, floor_, floorOption_, link_;
    bool startOnly_;
    Display* display_ = nullptr;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: start_bench VINTRALA FLOOR COM1_PATH [ROUNDS [start|full [FLOOR_OPTION]]]\n");
        return 2;
    }
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const bool startOnly = argc > 5 && std::string(argv[5]) == "start";
    unsetenv("QT_QPA_PLATFORM");
    const pid_t server = startXvfb();
    std::vector<Run> runs[2];  // Vintrala, floor
    {
        Bench bench(argv[1], argv[2], argc > 6 ? argv[6] : "", argv[3], startOnly);
        std::printf("%-9s %5s %9s %9s %9s %9s %8s %8s\n", "round", "", "start ms", "RSS MiB",
                    "quiet MiB", "after MiB", "MB", "CPU ms/MB");
        for (int round = 0; round <= rounds; ++round) {
            // Each round swaps who goes first; round 0 warms the caches and is not counted.
            for (const bool isFloor : {round % 2 == 1, round % 2 == 0}) {
                const Run run = bench.run(isFloor);
                std::printf("%-9s %5d %9.1f %9.1f %9.1f %9.1f %8.1f %8.1f\n",
                            isFloor ? "floor" : "vintrala", round, run.startMs, run.residentMiB,
                            run.beforeStreamMiB, run.afterStreamMiB, run.streamedMB,
                            run.cpuMsPerMB);
                std::fflush(stdout);
                if (round > 0) {
                    runs[isFloor ? 1 : 0].push_back(run);
                }
            }
        }
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    auto medianOf = [&](int who, double Run::*field) {
        std::vector<double> values;
        for (const Run& run : runs[who]) {
            values.push_back(run.*field);
        }
        return median(values);
    };
    std::printf("\nmedians of %d rounds      Vintrala   floor   ratio\n", rounds);
    const struct {
        const char* what;
        double Run::*field;
    } rows[] = {{"exec to window mapped, ms", &Run::startMs},
                {"resident 2 s after, MiB", &Run::residentMiB},
                {"connected, quiet, MiB", &Run::beforeStreamMiB},
                {"after the stream, MiB", &Run::afterStreamMiB},
                {"stream taken, MB", &Run::streamedMB},
                {"stream CPU, ms per MB", &Run::cpuMsPerMB}};
    for (const auto& row : rows) {
        const double mine = medianOf(0, row.field);
        const double floor = medianOf(1, row.field);
        std::printf("%-26s %8.1f %7.1f %7.2f\n", row.what, mine, floor, mine / floor);
        if (startOnly) {
            break;
        }
    }
    std::vector<double> given;
    for (const Run& run : runs[0]) {
        given.push_back(run.afterStreamMiB - run.beforeStreamMiB);
    }
    if (startOnly) {
        return 0;
    }
    std::printf("Vintrala after the stream less before: %+.1f MiB (goal within 2)\n",
                median(given));
    return 0;
}
