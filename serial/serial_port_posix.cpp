// POSIX backend: termios, flock and TIOCEXCL. Every descriptor is non-blocking, and only the
// receiving thread waits here, in poll(): the port's bounded waits run on its watcher.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "serial_port.h"

#ifdef __linux__
#include <linux/serial.h>
#include <sys/sysmacros.h>

#include "empty_uart_slot.h"
#include "line_holders.h"
#endif

namespace serial {
namespace {

// One read call takes at most this much, the size of the line's read buffer.
constexpr std::size_t kReadChunk = 64 * 1024;

std::string systemText(int error) {
    return std::strerror(error);
}

Error failure(Status status, int error) {
    Error failed{status, systemText(error)};
    failed.errorNumber = error;
    return failed;
}

Status statusForOpenErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return Status::NoSuchPort;
        case EACCES:
        case EPERM:
        case EROFS:
            return Status::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK:
            return Status::Busy;
        case EISDIR:
        case ENOTTY:
        case ENOTDIR:
            return Status::NotASerialPort;
        default:
            return Status::Other;
    }
}

// Who besides its owner may open the node at `path`, for the advice on a refused open.
DeviceAccess deviceAccess(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    DeviceAccess access;
    access.known = true;
    access.groupMayOpen = (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0;
    std::string buffer(4096, '\0');
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        access.group = found->gr_name;
    }
    return access;
}

bool meansDeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// Owns a descriptor; closing it on every early return is what keeps failed opens leak-free.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);  // never retried on EINTR: Linux frees the descriptor regardless
            fd_ = -1;
        }
    }

private:
    int fd_;
};

template <typename Call>
auto retryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// With VMIN = 0 a read returns 0 both when nothing came and after a hang-up, so only poll's
// flags tell the two apart.
Error hangUpCheck(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (retryOnInterrupt([&] { return ::poll(&p, 1, 0); }) < 0) {
        return failure(Status::Other, errno);
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return failure(Status::DeviceGone, EIO);
    }
    return {};
}

bool holdsRequestedSettings(const termios& t) {
    return cfgetispeed(&t) == B9600 && cfgetospeed(&t) == B9600 && (t.c_cflag & CSIZE) == CS8 &&
           !(t.c_cflag & PARENB) && !(t.c_cflag & CSTOPB) && !(t.c_cflag & CRTSCTS) &&
           !(t.c_iflag & (IXON | IXOFF | IXANY)) && (t.c_cflag & CREAD) && (t.c_cflag & CLOCAL);
}

termios rawLineSettings(termios t) {
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads return at once with what is there; waiting is the poll timer's business.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

// An 8250 node with no UART behind it still opens; its driver reports the type as unknown. USB
// adapters and boards report the same unknown type for every device, so the answer counts only
// from the UART core.
bool isPhantomUart(int fd) {
#ifdef __linux__
    NodeFacts facts;
    serial_struct info{};
    facts.answersSerialInfo = ::ioctl(fd, TIOCGSERIAL, &info) == 0;
    if (!facts.answersSerialInfo || info.type != PORT_UNKNOWN) {
        return false;  // ptys do not answer; a UART that was found has its type
    }
    facts.uartType = info.type;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        facts.major = major(st.st_rdev);
        facts.minor = minor(st.st_rdev);
        facts.uartCore = uartCoreServes("/sys", facts.major, facts.minor);
    }
    return isEmptyUartSlot(facts);
#else
    (void)fd;
    return false;
#endif
}

// What a signal handler needs to put each open line back, kept where it can read it without a
// lock: a slot's settings are written before its descriptor is published, and the descriptor is
// withdrawn before the slot is reused.
struct RestoreSlot {
    std::atomic<int> fd{-1};
    termios saved{};
};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr std::size_t kRestoreSlots = 16;  // more lines than one program opens at once
std::array<RestoreSlot, kRestoreSlots> restoreSlots;

// The slot taken for `fd`, or -1 when every slot is in use: that line is then restored only by
// the orderly close.
int publishForRestore(int fd, const termios& saved) {
    for (std::size_t i = 0; i < restoreSlots.size(); ++i) {
        RestoreSlot& slot = restoreSlots[i];
        int expected = -1;
        // Claimed with a marker first, so the handler never sees the settings half written.
        if (slot.fd.compare_exchange_strong(expected, -2)) {
            slot.saved = saved;
            slot.fd.store(fd, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void withdrawFromRestore(int index) {
    if (index >= 0) {
        restoreSlots[static_cast<std::size_t>(index)].fd.store(-1, std::memory_order_release);
    }
}

}  // namespace

void restoreOpenLinesNow() noexcept {
    for (RestoreSlot& slot : restoreSlots) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd >= 0) {
            // What the driver still holds is thrown away: the program is ending, and a UART's
            // last close would wait its closing_wait (30 s) for output that may never drain.
            ::tcflush(fd, TCOFLUSH);
            ::tcsetattr(fd, TCSANOW, &slot.saved);
            ::ioctl(fd, TIOCNXCL);
        }
    }
}

// A pipe that one thread writes a byte into to wake another, which polls its read end.
struct WakePipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;

    bool make() {
        int ends[2];
        if (::pipe(ends) != 0) {
            return false;
        }
        readEnd = UniqueFd(ends[0]);
        writeEnd = UniqueFd(ends[1]);
        for (const int fd : ends) {
            // Non-blocking both ways: a pipe already full wakes its reader anyway.
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
                return false;
            }
        }
        return true;
    }
    void wake() const {
        const char byte = 1;
        (void)retryOnInterrupt([&] { return ::write(writeEnd.get(), &byte, 1); });
    }
    void settle() const {
        std::array<char, 64> bytes;
        while (retryOnInterrupt([&] { return ::read(readEnd.get(), bytes.data(), bytes.size()); }) >
               0) {
        }
    }
};

struct SerialPort::Line {
    UniqueFd fd;
    termios saved{};
    int restoreSlot = -1;   // where a signal handler finds `saved`
    WakePipe receiverWake;  // ends the receiving thread's poll
    WakePipe ownerWake;     // the watcher's wake-up from the receiving thread
    // The receiving thread's, reused by every read, so a stream allocates no more than it keeps.
    std::array<char, kReadChunk> readBuffer;
};

void SerialPort::LineDeleter::operator()(Line* line) const {
    delete line;
}

std::intptr_t SerialPort::outputWaitHandle() const {
    return line_->fd.get();
}

bool SerialPort::writing() const {
    return !queue_.empty();
}

std::size_t SerialPort::inFlight() const {
    return 0;  // a write() either took bytes or did not; none are in flight
}

std::size_t SerialPort::inDriver() const {
    // An 8250 UART's driver holds up to 4 KB, 4 s of the line; a pty counts nothing here.
    int held = 0;
    return ::ioctl(line_->fd.get(), TIOCOUTQ, &held) == 0 && held > 0
               ? static_cast<std::size_t>(held)
               : 0;
}

Error SerialPort::writeQueue() {
    const int fd = line_->fd.get();
    while (!queue_.empty()) {
        const std::string_view chunk = queue_.front();
        const ssize_t written =
            retryOnInterrupt([&] { return ::write(fd, chunk.data(), chunk.size()); });
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return failure(meansDeviceGone(errno) ? Status::DeviceGone : Status::Other, errno);
        }
        queue_.consume(static_cast<std::size_t>(written));
    }
    return {};
}

void SerialPort::stopLine(bool stop) {
    ::tcflow(line_->fd.get(), stop ? TCOOFF : TCOON);
}

std::size_t SerialPort::closeLine() {
    const int fd = line_->fd.get();
    int inDriver = 0;
    if (::ioctl(fd, TIOCOUTQ, &inDriver) != 0) {
        inDriver = 0;
    }
    // Flushing a pty's output would discard what already reached the other side, so flush
    // only what the driver still holds.
    if (inDriver > 0) {
        ::tcflush(fd, TCOFLUSH);
    }
    if (held_) {
        ::tcflow(fd, TCOON);  // with nothing left to send, so the close does not wait on it
    }
    // Withdrawn only once restored: a signal in between still finds the line to give back.
    ::tcsetattr(fd, TCSANOW, &line_->saved);
    ::ioctl(fd, TIOCNXCL);
    withdrawFromRestore(line_->restoreSlot);
    ::flock(fd, LOCK_UN);
    return queue_.size() + static_cast<std::size_t>(inDriver);
}

Error SerialPort::openLine(const std::string& path) {
#ifdef __linux__
    if (Error refusal = checkLineBeforeOpening(path)) {
        return refusal;
    }
#endif
    auto line = std::make_unique<Line>();
    line->fd = UniqueFd(retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    const int fd = line->fd.get();
    if (fd < 0) {
        Error refused = failure(statusForOpenErrno(errno), errno);
        if (refused.status == Status::PermissionDenied) {
            refused.access = deviceAccess(path);
        }
        return refused;
    }
    // Asked first: an empty slot's driver fails every terminal request with EIO, isatty()'s
    // too, and answers only TIOCGSERIAL.
    if (isPhantomUart(fd)) {
        return failure(Status::NoSuchPort, ENODEV);
    }
    if (!::isatty(fd)) {
        return failure(Status::NotASerialPort, ENOTTY);
    }
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        return failure(errno == EWOULDBLOCK ? Status::Busy : Status::Other, errno);
    }
#ifdef TIOCGEXCL
    // TIOCEXCL does not stop root from opening the line, so ask whether someone already holds it.
    int alreadyExclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive) {
        return failure(Status::Busy, EBUSY);
    }
#endif
    if (::tcgetattr(fd, &line->saved) != 0) {
        return failure(Status::NotASerialPort, errno);
    }
    // Published before the line changes, so a signal at any moment from here finds it; from
    // here on a failure also has to undo the exclusive claim before the descriptor goes.
    line->restoreSlot = publishForRestore(fd, line->saved);
    auto release = [&](Error error) {
        ::ioctl(fd, TIOCNXCL);
        withdrawFromRestore(line->restoreSlot);
        return error;
    };
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return release(failure(Status::Other, errno));
    }
    const termios wanted = rawLineSettings(line->saved);
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
        return release(failure(Status::SettingsRefused, errno));
    }
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0 || !holdsRequestedSettings(applied) ||
        (settingsCheck_ && !settingsCheck_())) {
        ::tcsetattr(fd, TCSANOW, &line->saved);
        return release(Error{Status::SettingsRefused, {}});
    }
    // Raise DTR and RTS as other terminals do; a line without modem control lines is fine.
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &modemLines);
    // Received input is not flushed: a UART's receiver starts with the open, so whatever the
    // driver holds came from the device after the line came up, often its greeting to the DTR
    // it just saw; and a pty holds only what its far end chose to write.
    if (!line->receiverWake.make() || !line->ownerWake.make()) {
        const int error = errno;
        ::tcsetattr(fd, TCSANOW, &line->saved);
        return release(failure(Status::Other, error));
    }

    line_.reset(line.release());
    return {};
}

std::intptr_t SerialPort::ownerWakeHandle() const {
    return line_->ownerWake.readEnd.get();
}

void SerialPort::wakeOwner() {
    line_->ownerWake.wake();
}

void SerialPort::settleOwnerWake() {
    line_->ownerWake.settle();
}

void SerialPort::wakeReceiver() {
    line_->receiverWake.wake();
}

Error SerialPort::waitForInput() {
    std::array<pollfd, 2> waits{pollfd{line_->fd.get(), POLLIN, 0},
                                pollfd{line_->receiverWake.readEnd.get(), POLLIN, 0}};
    if (retryOnInterrupt([&] { return ::poll(waits.data(), waits.size(), -1); }) < 0) {
        return failure(Status::Other, errno);
    }
    if (waits[0].revents & POLLNVAL) {
        return failure(Status::Other, EBADF);
    }
    return {};  // bytes, a hang-up or the owner's wake-up: the caller tells them apart
}

Error SerialPort::readLine(std::string& received, std::size_t limit) {
    const int fd = line_->fd.get();
    const std::size_t before = received.size();
    // Read until the driver has nothing more, but never past the limit: a device that never
    // pauses must not keep one call from returning.
    while (received.size() < limit) {
        char* buffer = line_->readBuffer.data();
        const std::size_t room = std::min(kReadChunk, limit - received.size());
        const ssize_t n = retryOnInterrupt([&] { return ::read(fd, buffer, room); });
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < room) {
                break;  // what the driver held; the next poll says when more came
            }
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return failure(meansDeviceGone(errno) ? Status::DeviceGone : Status::Other, errno);
        }
        break;
    }
    // poll() said the line was ready: nothing to read then means a hang-up.
    if (received.size() == before) {
        return hangUpCheck(fd);
    }
    return {};
}

}  // namespace serial
