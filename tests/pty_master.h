// The device side of a pseudo-terminal: every pretend device (tests, the demo, the Wine suite)
// opens its pty this way, raw, so bytes pass through unchanged in both directions.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testing_support {

// Returns the master's descriptor and puts the slave's path in `slavePath`. Throws
// std::runtime_error when the system has no pty to give.
inline int openRawPtyMaster(std::string& slavePath, bool nonBlocking) {
    const int master =
        ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        const int error = errno;
        if (master >= 0) {
            ::close(master);
        }
        throw std::runtime_error(std::string("pty: ") + std::strerror(error));
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        throw std::runtime_error("ptsname_r failed");
    }
    slavePath = name;
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    return master;
}

}  // namespace testing_support
