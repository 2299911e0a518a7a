// A pretend device on a pseudo-terminal, for trying Vintrala without hardware. It answers each
// text it receives with the same text in capitals and now and then reports a reading of its own.
//
//   device_simulator PATH    makes PATH a link to the device's line and serves it until killed
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "pty_master.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

// A text counts as received once the line has been quiet this long.
constexpr int kQuietMs = 50;
// How often the device reports on its own while nobody talks to it.
constexpr int kReportEveryMs = 4000;

// The text in capitals, read as UTF-8 ("señor" becomes "SEÑOR"); bytes that are not UTF-8 stay as
// they came. Needs the C.UTF-8 character type that main() sets.
std::string capitals(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::mbstate_t in{};
    std::size_t at = 0;
    while (at < text.size()) {
        wchar_t character = 0;
        const std::size_t length =
            std::mbrtowc(&character, text.data() + at, text.size() - at, &in);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            out.push_back(text[at++]);
            in = std::mbstate_t{};
            continue;
        }
        const std::size_t used = length == 0 ? 1 : length;  // a NUL is one byte
        char encoded[MB_LEN_MAX];
        std::mbstate_t back{};
        const std::size_t written = std::wcrtomb(
            encoded, static_cast<wchar_t>(std::towupper(static_cast<wint_t>(character))), &back);
        if (written == static_cast<std::size_t>(-1)) {
            out.append(text, at, used);
        } else {
            out.append(encoded, written);
        }
        at += used;
    }
    return out;
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;  // nobody on the line: the text is simply not heard
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s RUTA\n", argv[0]);
        return 2;
    }
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "C.UTF-8 no disponible: solo ASCII pasa a mayúsculas\n");
    }
    const std::string link = argv[1];
    std::string slavePath;
    int master = -1;
    try {
        master = testing_support::openRawPtyMaster(slavePath, false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const char* slave = slavePath.c_str();
    ::unlink(link.c_str());
    if (::symlink(slave, link.c_str()) != 0) {
        std::perror(link.c_str());
        return 1;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::signal(SIGHUP, requestStop);
    std::printf("Dispositivo simulado en %s (%s)\n", link.c_str(), slave);
    std::fflush(stdout);

    std::string heard;
    int idleMs = 0;
    int reading = 0;
    while (!stopRequested) {
        pollfd p{master, POLLIN, 0};
        const int wait = heard.empty() ? 200 : kQuietMs;
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                heard.append(buffer, static_cast<std::size_t>(n));
                idleMs = 0;
                continue;
            }
        }
        if (ready > 0 && (p.revents & POLLHUP)) {
            // No program has the line open; wait for one without spinning.
            heard.clear();
            ::poll(nullptr, 0, 200);
            continue;
        }
        if (!heard.empty()) {
            writeAll(master, capitals(heard));
            heard.clear();
            continue;
        }
        idleMs += wait;
        if (idleMs >= kReportEveryMs) {
            idleMs = 0;
            ++reading;
            // Spanish writes a decimal comma, and a no-break space keeps the unit by its number.
            const int tenths = 210 + (reading % 7) * 4;
            char report[96];
            std::snprintf(report, sizeof report,
                          "Lectura %d: temperatura %d,%d\xC2\xA0\xC2\xB0"
                          "C\r\n",
                          reading, tenths / 10, tenths % 10);
            writeAll(master, report);
        }
    }
    ::unlink(link.c_str());
    ::close(master);
    return 0;
}
