// Win32 backend of the received file: CreateFileW, WriteFile and CloseHandle.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>

#include "received_file.h"
#include "system_text_win.h"

namespace terminal {

struct ReceivedFile::Handle {
    HANDLE file;
};

void ReceivedFile::HandleDeleter::operator()(Handle* handle) const {
    if (handle->file != INVALID_HANDLE_VALUE) {
        CloseHandle(handle->file);
    }
    delete handle;
}

namespace {

FileError fileError(DWORD error) {
    FileError::Kind kind = FileError::Kind::Other;
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
            kind = FileError::Kind::NoRoom;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
            kind = FileError::Kind::NotAllowed;
            break;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            kind = FileError::Kind::NoSuchPlace;
            break;
        default:
            break;
    }
    return {kind, serial::systemText(error)};
}

}  // namespace

std::unique_ptr<ReceivedFile::Handle, ReceivedFile::HandleDeleter> ReceivedFile::openFile(
    const std::filesystem::path& path, FileError& error) {
    // Others may read the file while it grows, as a log viewer would.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = fileError(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<Handle, HandleDeleter>(new Handle{file});
}

FileError ReceivedFile::writeFile(Handle& handle, std::string_view bytes, std::uint64_t& written) {
    while (!bytes.empty()) {
        const DWORD size = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
        DWORD done = 0;
        const BOOL ok = WriteFile(handle.file, bytes.data(), size, &done, nullptr);
        written += done;
        bytes.remove_prefix(done);
        if (!ok) {
            return fileError(GetLastError());
        }
        if (done == 0) {
            return fileError(ERROR_DISK_FULL);
        }
    }
    return {};
}

FileError ReceivedFile::closeFile(std::unique_ptr<Handle, HandleDeleter> handle) {
    const HANDLE file = handle->file;
    handle->file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
        return fileError(GetLastError());
    }
    return {};
}

}  // namespace terminal
