// Win32 backend: CreateFile on \\.\COMn with overlapped I/O, so that neither a read nor a write
// can hold up the window. Only the receiving thread waits here, for a read of one byte: the
// port's bounded waits run on its watcher.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "serial_port.h"
#include "system_text_win.h"

namespace serial {
namespace {

// The component's stored buffer sizes, asked of the driver.
constexpr DWORD kInputBuffer = 1024;
constexpr DWORD kOutputBuffer = 512;

Error failure(Status status, DWORD error) {
    return Error{status, systemText(error)};
}

Status statusForOpenError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return Status::NoSuchPort;
        case ERROR_ACCESS_DENIED:  // a COM port opens once: denied means someone has it
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return Status::Busy;
        default:
            return Status::Other;
    }
}

// On a handle that is already open these all mean the device went away: USB adapters report
// removal as access denied or bad command, and Wine reports a hung-up tty as not ready.
bool meansDeviceGone(DWORD error) {
    return error == ERROR_DEVICE_REMOVED || error == ERROR_OPERATION_ABORTED ||
           error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
           error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BROKEN_PIPE ||
           error == ERROR_NOT_READY || error == ERROR_ACCESS_DENIED;
}

Error ioFailure(DWORD error) {
    return failure(meansDeviceGone(error) ? Status::DeviceGone : Status::Other, error);
}

// Owns a kernel handle; closing it on every early return keeps failed opens leak-free.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle)
        : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_) {
            CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

bool holdsRequestedSettings(const DCB& dcb) {
    return dcb.BaudRate == CBR_9600 && dcb.ByteSize == 8 && dcb.Parity == NOPARITY &&
           dcb.StopBits == ONESTOPBIT && !dcb.fOutxCtsFlow && !dcb.fOutxDsrFlow && !dcb.fOutX &&
           !dcb.fInX;
}

DCB lineSettings(DCB dcb) {
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = TRUE;  // a character received with a parity error becomes '?'
    dcb.ErrorChar = '?';
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;  // an error must not stall every later read and write
    return dcb;
}

// "COM3" or "\\.\COM3" or any device path: the name CreateFile wants.
std::string deviceName(const std::string& path) {
    if (path.rfind("\\\\", 0) == 0) {
        return path;
    }
    return "\\\\.\\" + path;
}

}  // namespace

std::string systemText(unsigned long error) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(error);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

struct SerialPort::Line {
    UniqueHandle handle;
    UniqueHandle claim;  // a named mutex: one Vintrala component per port, even under Wine
    DCB saved{};
    COMMTIMEOUTS savedTimeouts{};
    UniqueHandle writeEvent;
    UniqueHandle readEvent;
    UniqueHandle arrivalEvent;
    UniqueHandle receiverWake;  // ends the receiving thread's wait
    UniqueHandle ownerWake;     // the watcher's wake-up from the receiving thread
    OVERLAPPED writeOp{};
    OVERLAPPED arrivalOp{};  // a read of one byte that ends when bytes arrive
    char arrivalByte = 0;    // what it read; the driver writes it when the read ends
    std::string inFlight;    // the write the driver is working on; never reallocated meanwhile
    bool writing = false;
    bool waitingForArrival = false;
};

void SerialPort::LineDeleter::operator()(Line* line) const {
    delete line;
}

void restoreOpenLinesNow() noexcept {}

std::intptr_t SerialPort::outputWaitHandle() const {
    return reinterpret_cast<std::intptr_t>(line_->writeEvent.get());
}

bool SerialPort::writing() const {
    return line_->writing;
}

std::size_t SerialPort::inFlight() const {
    return line_->inFlight.size();
}

std::size_t SerialPort::inDriver() const {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(line_->handle.get(), &errors, &status)) {
        return 0;
    }
    // The serial driver counts the write in flight among its queue, so only what it holds past
    // that write is more.
    const std::size_t held = status.cbOutQue;
    return held > line_->inFlight.size() ? held - line_->inFlight.size() : 0;
}

// Collects a finished write, if any, and starts the next one; never waits.
Error SerialPort::writeQueue() {
    Line& line = *line_;
    for (;;) {
        if (line.writing) {
            DWORD written = 0;
            if (!GetOverlappedResult(line.handle.get(), &line.writeOp, &written, FALSE)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_INCOMPLETE) {
                    return {};
                }
                line.writing = false;
                return ioFailure(error);
            }
            line.writing = false;
            line.inFlight.erase(0, written);  // a short write leaves the rest to go first
        }
        if (line.inFlight.empty()) {
            if (queue_.empty()) {
                return {};
            }
            line.inFlight.assign(queue_.front());
            queue_.consume(line.inFlight.size());
        }
        line.writeOp = OVERLAPPED{};
        line.writeOp.hEvent = line.writeEvent.get();
        ResetEvent(line.writeEvent.get());
        DWORD written = 0;
        if (WriteFile(line.handle.get(), line.inFlight.data(),
                      static_cast<DWORD>(line.inFlight.size()), &written, &line.writeOp)) {
            line.inFlight.erase(0, written);
            continue;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return ioFailure(error);
        }
        line.writing = true;
        return {};
    }
}

void SerialPort::stopLine(bool stop) {
    EscapeCommFunction(line_->handle.get(), stop ? SETXOFF : SETXON);
}

std::size_t SerialPort::closeLine() {
    Line& line = *line_;
    const HANDLE handle = line.handle.get();
    DWORD errors = 0;
    COMSTAT status{};
    std::size_t unsentOfWrite = line.inFlight.size();
    if (line.writing) {
        // Stop the write the driver is working on and learn how much of it went out; the
        // cancelled write must finish before its buffer is freed. No PURGE_TXABORT: Wine
        // carries it out as a flush of the tty, which would throw away bytes already counted
        // as gone out.
        CancelIo(handle);
        DWORD transferred = 0;
        GetOverlappedResult(handle, &line.writeOp, &transferred, TRUE);
        line.writing = false;
        unsentOfWrite -= std::min<std::size_t>(transferred, unsentOfWrite);
    }
    // Then what the driver still holds goes. Clearing only when it holds some: on a pty a clear
    // would also throw away what already reached the other side.
    const std::size_t inDriver = ClearCommError(handle, &errors, &status) ? status.cbOutQue : 0;
    if (inDriver > 0) {
        PurgeComm(handle, PURGE_TXCLEAR);
    }
    if (held_) {
        EscapeCommFunction(handle, SETXON);  // what comes next on the line is not held
    }
    if (line.waitingForArrival) {
        // The read must be over before its OVERLAPPED and its byte go.
        CancelIoEx(handle, &line.arrivalOp);
        DWORD ignored = 0;
        GetOverlappedResult(handle, &line.arrivalOp, &ignored, TRUE);
        line.waitingForArrival = false;
    }
    const std::size_t discarded = queue_.size() + unsentOfWrite + inDriver;
    SetCommState(handle, &line.saved);
    SetCommTimeouts(handle, &line.savedTimeouts);
    return discarded;
}

Error SerialPort::openLine(const std::string& path) {
    auto line = std::make_unique<Line>();
    const std::string name = deviceName(path);

    std::string claimName = "Local\\vintrala-serial-" + name.substr(4);
    std::replace(claimName.begin() + 6, claimName.end(), '\\', '-');
    line->claim = UniqueHandle(CreateMutexA(nullptr, FALSE, claimName.c_str()));
    if (!line->claim) {
        return failure(Status::Other, GetLastError());
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        return failure(Status::Busy, ERROR_ACCESS_DENIED);
    }

    // Share mode 0: Windows itself keeps every other program off the port while it is open.
    line->handle = UniqueHandle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!line->handle) {
        return failure(statusForOpenError(GetLastError()), GetLastError());
    }
    const HANDLE handle = line->handle.get();
    if (GetFileType(handle) != FILE_TYPE_CHAR) {
        return failure(Status::NotASerialPort, ERROR_BAD_DEVICE);
    }
    line->saved.DCBlength = sizeof line->saved;
    if (!GetCommState(handle, &line->saved) || !GetCommTimeouts(handle, &line->savedTimeouts)) {
        return failure(Status::NotASerialPort, GetLastError());
    }
    SetupComm(handle, kInputBuffer, kOutputBuffer);  // a hint; drivers may keep their own sizes
    DCB wanted = lineSettings(line->saved);
    if (!SetCommState(handle, &wanted)) {
        return failure(Status::SettingsRefused, GetLastError());
    }
    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!GetCommState(handle, &applied) || !holdsRequestedSettings(applied) ||
        (settingsCheck_ && !settingsCheck_())) {
        SetCommState(handle, &line->saved);
        return Error{Status::SettingsRefused, {}};
    }
    // A read returns at once with what is buffered, and one that finds nothing ends when the
    // first byte comes: the poll's reads ask only for what is there, and the wait for received
    // bytes is a read of one. Set explicitly: another program may have left timeouts that would
    // make every poll wait, or spin.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;  // the longest a read may wait
    if (!SetCommTimeouts(handle, &timeouts)) {
        SetCommState(handle, &line->saved);
        return failure(Status::Other, GetLastError());
    }
    line->writeEvent = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    line->readEvent = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    line->arrivalEvent = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    line->receiverWake = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    line->ownerWake = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!line->writeEvent || !line->readEvent || !line->arrivalEvent || !line->receiverWake ||
        !line->ownerWake) {
        return failure(Status::Other, GetLastError());
    }

    // Received input is not purged, as on POSIX: the driver gathers only from the open on, so
    // what it holds came from the device after the line came up, often its greeting to DTR.

    line_.reset(line.release());
    return {};
}

std::intptr_t SerialPort::ownerWakeHandle() const {
    return reinterpret_cast<std::intptr_t>(line_->ownerWake.get());
}

void SerialPort::wakeOwner() {
    SetEvent(line_->ownerWake.get());
}

void SerialPort::settleOwnerWake() {
    ResetEvent(line_->ownerWake.get());
}

void SerialPort::wakeReceiver() {
    SetEvent(line_->receiverWake.get());
}

// Starts the read of one byte that signals the arrival event, unless one runs; it runs until a
// byte comes (or the long read timeout passes, which only means another read starts). Then
// waits for it, or for the owner to end the wait.
Error SerialPort::waitForInput() {
    Line& line = *line_;
    if (!line.waitingForArrival) {
        line.arrivalOp = OVERLAPPED{};
        line.arrivalOp.hEvent = line.arrivalEvent.get();
        ResetEvent(line.arrivalEvent.get());
        DWORD got = 0;
        if (ReadFile(line.handle.get(), &line.arrivalByte, 1, &got, &line.arrivalOp)) {
            SetEvent(line.arrivalEvent.get());  // a byte was there
        } else if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
            return ioFailure(error);
        }
        line.waitingForArrival = true;
    }
    const HANDLE waits[] = {line.arrivalEvent.get(), line.receiverWake.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_FAILED) {
        return failure(Status::Other, GetLastError());
    }
    return {};
}

Error SerialPort::readLine(std::string& received, std::size_t limit) {
    Line& line = *line_;
    const HANDLE handle = line.handle.get();
    if (line.waitingForArrival) {
        // The one-byte read goes first: it holds the oldest byte, if any came.
        if (!HasOverlappedIoCompleted(&line.arrivalOp)) {
            return {};  // nothing came, or it would have ended
        }
        line.waitingForArrival = false;
        DWORD got = 0;
        if (!GetOverlappedResult(handle, &line.arrivalOp, &got, FALSE)) {
            return ioFailure(GetLastError());
        }
        received.append(&line.arrivalByte, got);
    }
    while (received.size() < limit) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status)) {
            return ioFailure(GetLastError());
        }
        if (status.cbInQue == 0) {
            break;
        }
        const std::size_t want = std::min<std::size_t>(status.cbInQue, limit - received.size());
        const std::size_t start = received.size();
        received.resize(start + want);
        OVERLAPPED op{};
        op.hEvent = line_->readEvent.get();
        ResetEvent(op.hEvent);
        DWORD got = 0;
        if (!ReadFile(handle, received.data() + start, static_cast<DWORD>(want), &got, &op)) {
            const DWORD error = GetLastError();
            // It asks only for what is there, so waiting for it costs nothing.
            if (error != ERROR_IO_PENDING || !GetOverlappedResult(handle, &op, &got, TRUE)) {
                received.resize(start);
                return ioFailure(error == ERROR_IO_PENDING ? GetLastError() : error);
            }
        }
        received.resize(start + got);
        if (got == 0) {
            break;
        }
    }
    return {};
}

}  // namespace serial
