// The device on COM3 while the window smoke test drives vintrala.exe under Wine. The test tells
// it what to do on its standard input and reads what it saw from files:
//
//   REPLY text\n   sends "text\r\n" to the program
//   UNPLUG\n       pulls the cable: the pty goes away and COM3 points nowhere
//   PLUG\n         plugs a new pty in
//
//   STATE/line     "closed", or "open " and the settings the program set, e.g. "open 9600 8N1 none"
//   STATE/heard    every byte the program sent, as sent
//
//   window_device LINK STATE   serves until its standard input closes or SIGTERM
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "pty_device.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) {
    stopRequested = 1;
}

// Replaced in one step, so the test never reads half a state.
void writeState(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    std::ofstream(temporary, std::ios::trunc) << text << "\n";
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: %s ENLACE ESTADO\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string link = argv[1];
    const std::string linePath = std::string(argv[2]) + "/line";
    std::ofstream heard(std::string(argv[2]) + "/heard", std::ios::binary | std::ios::trunc);

    int master = pty_device::plugIn(link);
    std::string state;
    std::string commands;
    while (!stopRequested) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}};
        ::poll(fds, master >= 0 ? 2 : 1, 20);

        // A pty master reports a hang-up while no program has the slave open.
        std::string now = "closed";
        if (master >= 0 && !(fds[1].revents & POLLHUP)) {
            now = "open " + pty_device::describeSettings(master);
        }
        if (now != state) {
            state = now;
            writeState(linePath, state);
        }
        if (master >= 0 && (fds[1].revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                heard.write(buffer, n);
                heard.flush();
            }
        }

        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                break;  // the test has finished
            }
            commands.append(buffer, static_cast<std::size_t>(n));
        }
        for (std::size_t end; (end = commands.find('\n')) != std::string::npos;) {
            const std::string command = commands.substr(0, end);
            commands.erase(0, end + 1);
            if (command.rfind("REPLY ", 0) == 0 && master >= 0) {
                pty_device::writeAll(master, command.substr(6) + "\r\n");
            } else if (command == "UNPLUG" && master >= 0) {
                ::close(master);
                master = -1;
                ::unlink(link.c_str());
            } else if (command == "PLUG" && master < 0) {
                master = pty_device::plugIn(link);
            }
        }
    }
    if (master >= 0) {
        ::close(master);
    }
    ::unlink(link.c_str());
    return 0;
}
