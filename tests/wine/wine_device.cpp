// The device side of the Windows tests under Wine. It makes a pty, points Wine's COM3 at the
// slave (a dosdevices link), and answers the test over the line itself, as a test firmware would:
//
//   SETTINGS\n      replies with the line's settings, e.g. "9600 8N1 none\n"
//   ECHO n\n<n bytes>   sends the n bytes back unchanged
//   SEND n\n        sends n bytes of a known pattern (byte i is i % 251)
//   UNPLUG\n        removes COM3 and closes the master (the cable is pulled), then plugs a new
//                   pty in 500 ms later
//   STALL ms\n      stops reading for ms milliseconds, as a device that never reads; then counts
//                   every byte that reached it since the command, until the program closes the
//                   line and nothing more is left
//   COUNT\n         replies with that count, e.g. "4095\n"
//
//   wine_device LINK READY_FILE    serves until SIGTERM; creates READY_FILE once COM3 is wired
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "pty_device.h"

using pty_device::describeSettings;
using pty_device::plugIn;
using pty_device::writeAll;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) {
    stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: %s ENLACE LISTO\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string link = argv[1];
    int master = plugIn(link);
    std::ofstream(argv[2]) << "ready\n";

    std::string heard;
    bool counting = false;  // after a STALL, until the line has closed and is empty
    long long stallUntilMs = 0;
    std::size_t arrived = 0;
    long long quietSinceMs = 0;  // a program that never closes the line ends the count too
    while (!stopRequested) {
        if (counting) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long long nowMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
            if (nowMs < stallUntilMs) {
                ::poll(nullptr, 0, static_cast<int>(std::min(stallUntilMs - nowMs, 20LL)));
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                arrived += static_cast<std::size_t>(n);
                quietSinceMs = nowMs;
            } else if ((n < 0 && errno == EIO) ||
                       nowMs - std::max(quietSinceMs, stallUntilMs) > 3000) {
                counting = false;  // the program has closed the line, and all that came is read
            } else {
                ::poll(nullptr, 0, 20);
            }
            continue;
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        if (!(p.revents & POLLIN)) {
            ::poll(nullptr, 0, 20);  // no program has the line open yet
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            ::poll(nullptr, 0, 20);
            continue;
        }
        heard.append(buffer, static_cast<std::size_t>(n));
        for (;;) {
            const std::size_t end = heard.find('\n');
            if (end == std::string::npos) {
                break;
            }
            const std::string command = heard.substr(0, end);
            if (command.rfind("ECHO ", 0) == 0) {
                const std::size_t count = std::strtoul(command.c_str() + 5, nullptr, 10);
                if (heard.size() < end + 1 + count) {
                    break;  // the payload is still on its way
                }
                writeAll(master, heard.substr(end + 1, count));
                heard.erase(0, end + 1 + count);
                continue;
            }
            heard.erase(0, end + 1);
            if (command == "SETTINGS") {
                writeAll(master, describeSettings(master) + "\n");
            } else if (command.rfind("SEND ", 0) == 0) {
                const std::size_t count = std::strtoul(command.c_str() + 5, nullptr, 10);
                std::string pattern(count, '\0');
                for (std::size_t i = 0; i < count; ++i) {
                    pattern[i] = static_cast<char>(i % 251);
                }
                writeAll(master, pattern);
            } else if (command.rfind("STALL ", 0) == 0) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                stallUntilMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000 +
                               std::strtol(command.c_str() + 6, nullptr, 10);
                arrived = heard.size();  // what came in the same read as the command
                heard.clear();
                counting = true;
                break;
            } else if (command == "COUNT") {
                writeAll(master, std::to_string(arrived) + "\n");
            } else if (command == "UNPLUG") {
                // The link goes first: a pty number freed by the close may soon be another
                // program's, and a test opening COM3 meanwhile must not reach it.
                ::unlink(link.c_str());
                ::close(master);
                heard.clear();
                ::poll(nullptr, 0, 500);
                master = plugIn(link);
            }
        }
    }
    ::close(master);
    ::unlink(link.c_str());
    return 0;
}
