// POSIX backend of the received file: open, write and close on a descriptor.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "received_file.h"

namespace terminal {

struct ReceivedFile::Handle {
    int descriptor;
};

void ReceivedFile::HandleDeleter::operator()(Handle* handle) const {
    if (handle->descriptor >= 0) {
        ::close(handle->descriptor);
    }
    delete handle;
}

namespace {

FileError fileError(int error) {
    FileError::Kind kind = FileError::Kind::Other;
    switch (error) {
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            kind = FileError::Kind::NoRoom;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            kind = FileError::Kind::NotAllowed;
            break;
        case ENOENT:
        case ENOTDIR:
            kind = FileError::Kind::NoSuchPlace;
            break;
        default:
            break;
    }
    return {kind, std::strerror(error)};
}

}  // namespace

std::unique_ptr<ReceivedFile::Handle, ReceivedFile::HandleDeleter> ReceivedFile::openFile(
    const std::filesystem::path& path, FileError& error) {
    // A file that reaches the size limit the user runs under must end the saving with a
    // message, not end the program: the write then fails with EFBIG instead.
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        ::signal(SIGXFSZ, SIG_IGN);
    }
    // Not waiting in open(): a FIFO chosen by mistake with nobody reading it fails at once.
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        error = fileError(errno);
        return nullptr;
    }
    // The writer thread may wait for the disk; only the tick must not.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<Handle, HandleDeleter>(new Handle{descriptor});
}

FileError ReceivedFile::writeFile(Handle& handle, std::string_view bytes, std::uint64_t& written) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(handle.descriptor, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fileError(errno);
        }
        if (n == 0) {
            return fileError(ENOSPC);
        }
        written += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

FileError ReceivedFile::closeFile(std::unique_ptr<Handle, HandleDeleter> handle) {
    const int descriptor = handle->descriptor;
    handle->descriptor = -1;
    // No retry on EINTR: on Linux the descriptor is gone whatever close() returns.
    if (::close(descriptor) != 0 && errno != EINTR) {
        return fileError(errno);
    }
    return {};
}

}  // namespace terminal
