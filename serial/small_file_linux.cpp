#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "small_file.h"

namespace serial {

ssize_t readSmallFile(int dir, const char* path, char* buffer, std::size_t capacity, bool whole) {
    const int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    ssize_t length = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= capacity) {
        std::size_t got = 0;
        ssize_t n = 0;
        while (got < capacity && (n = ::read(fd, buffer + got, capacity - got)) > 0) {
            got += static_cast<std::size_t>(n);
        }
        // A byte past `capacity` tells a file that grew beyond it.
        char extra = 0;
        if (n >= 0 && (got < capacity || !whole || ::read(fd, &extra, 1) == 0)) {
            length = static_cast<ssize_t>(got);
        }
    }
    ::close(fd);
    if (length >= 0) {
        buffer[length] = '\0';
    }
    return length;
}

std::string readSmallFile(const std::string& path, std::size_t capacity) {
    std::string text(capacity + 1, '\0');
    const ssize_t length = readSmallFile(AT_FDCWD, path.c_str(), text.data(), capacity, false);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

}  // namespace serial
