// What the pretend devices under Wine share: a pty whose slave Wine's COM3 links to, written to
// and described from the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "pty_master.h"

namespace pty_device {

// Makes a raw pty and points `link` at its slave, replacing any link there in one step. The
// slave is opened and closed once, so that the master reports a hang-up until a program opens
// the line.
inline int plugIn(const std::string& link) {
    std::string slave;
    int master = -1;
    try {
        master = testing_support::openRawPtyMaster(slave, false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(1);
    }
    const int slaveSide = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveSide >= 0) {
        ::close(slaveSide);
    }
    const std::string temporary = link + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(slave.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), link.c_str()) != 0) {
        std::perror(link.c_str());
        std::exit(1);
    }
    return master;
}

inline void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// The line's settings as the device sees them, e.g. "9600 8N1 none".
inline std::string describeSettings(int master) {
    termios t{};
    ::tcgetattr(master, &t);  // on Linux the master reports the slave's settings
    const speed_t speed = cfgetospeed(&t);
    const char* baud = speed == B9600 ? "9600" : speed == B38400 ? "38400" : "other";
    const int bits = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : 0;
    const char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    const int stop = (t.c_cflag & CSTOPB) ? 2 : 1;
    std::string flow = "none";
    if (t.c_cflag & CRTSCTS) {
        flow = "rtscts";
    } else if (t.c_iflag & (IXON | IXOFF)) {
        flow = "xonxoff";
    }
    return std::string(baud) + " " + std::to_string(bits) + parity + std::to_string(stop) + " " +
           flow;
}

}  // namespace pty_device
