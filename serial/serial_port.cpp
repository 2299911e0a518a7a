// The parts of the component that are the same on every platform.
#include "serial_port.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace serial {

std::string_view OutputQueue::front() const {
    return std::string_view(bytes_).substr(head_, kWriteChunk);
}

void OutputQueue::consume(std::size_t count) {
    head_ += std::min(count, size());
    if (head_ == bytes_.size()) {
        clear();
    } else if (head_ > bytes_.size() / 2) {
        bytes_.erase(0, head_);  // keeps a long paste from pinning all it ever held
        head_ = 0;
    }
}

void OutputQueue::clear() {
    bytes_.clear();
    head_ = 0;
}

namespace {

// What the receiving thread reads at most before it lets input() in again: a device that never
// pauses must not keep the owner's thread waiting for the buffer.
constexpr std::size_t kMostReadAtOnce = 256 * 1024;

Error notOpen() {
    return Error{Status::NotOpen, {}};
}

}  // namespace

SerialPort::SerialPort(PortTable table, Watcher& watcher)
    : table_(std::move(table)), watcher_(watcher) {}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::setCommPort(std::int16_t number) {
    commPort_ = number;
}

std::string SerialPort::devicePath() const {
    if (commPort_ < 1 || commPort_ > static_cast<std::int16_t>(kPortCount)) {
        return {};
    }
    return table_[static_cast<std::size_t>(commPort_ - 1)];
}

Error SerialPort::open() {
    if (line_) {
        return {};
    }
    const std::string path = devicePath();
    if (path.empty()) {
        return Error{Status::InvalidPortNumber, {}};
    }
    if (Error error = openLine(path)) {
        return error;
    }
    if (Error error = startReceiving()) {
        closeLine();
        line_.reset();
        return error;
    }
    startWatching();
    return {};
}

Error SerialPort::startReceiving() {
    stopping_ = false;
    // Room for a whole buffer from the start, which costs no memory until bytes fill it: the
    // reader never waits for the owner to make room before a first stream.
    received_.reserve(kReceiveBufferBytes);
    try {
        receiver_ = std::thread([this] { receive(); });
    } catch (const std::system_error& refused) {
        return Error{Status::Other, refused.what()};
    }
    return {};
}

void SerialPort::startWatching() {
    wakeWatch_ = watcher_.watch(ownerWakeHandle(), Watcher::Wait::Readable, [this] { attend(); });
    writeWatch_ =
        watcher_.watch(outputWaitHandle(), Watcher::Wait::Writable, [this] { writeMore(); });
    updateWatches();
}

std::size_t SerialPort::close() {
    if (!line_) {
        return 0;
    }
    stopReceiving();
    // The watches go first: none may outlive the handles it waits on.
    wakeWatch_.reset();
    writeWatch_.reset();
    sendClock_.reset();
    whenSent_ = nullptr;
    const std::size_t discarded = closeLine();
    held_ = false;
    line_.reset();
    queue_.clear();
    std::string().swap(received_);  // the next line starts with no memory held
    readFault_ = {};
    fault_ = {};
    return discarded;
}

void SerialPort::stopReceiving() {
    {
        const std::lock_guard lock(receiving_);
        stopping_ = true;
    }
    roomMade_.notify_one();
    wakeReceiver();
    receiver_.join();
}

Error SerialPort::setPortOpen(bool open) {
    if (open) {
        return this->open();
    }
    close();
    return {};
}

Error SerialPort::output(std::string_view bytes) {
    if (!line_) {
        return notOpen();
    }
    queue_.append(bytes);
    const Error error = held_ ? Error{} : writeQueue();
    updateWatches();
    return error;
}

std::size_t SerialPort::pendingOutput() const {
    return line_ ? queue_.size() + inFlight() + inDriver() : 0;
}

void SerialPort::whenSent(std::function<void(std::size_t unsent)> done) {
    const std::size_t pending = pendingOutput();
    if (pending == 0 || !line_) {
        done(pending);
        return;
    }
    whenSent_ = std::move(done);
    sendWaitStart_ = std::chrono::steady_clock::now();
    pendingAtSendWait_ = pending;
    if (!sendClock_) {
        sendClock_ = watcher_.every(kSendCheckInterval, [this] { checkSending(); });
    }
    sendClock_->setEnabled(true);
}

void SerialPort::checkSending() {
    if (fault_) {
        // The next input() reports the lost line, and the caller closes it.
        sendClock_->setEnabled(false);
        whenSent_ = nullptr;
        return;
    }
    const std::size_t pending = pendingOutput();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sendWaitStart_);
    const std::size_t sent = pendingAtSendWait_ - std::min(pending, pendingAtSendWait_);
    if (pending > 0 && maySendInTime(pending, sent, elapsed, kCloseDrainLimit - elapsed)) {
        return;
    }
    // `done` may close the port or wait again, so nothing of the wait is touched after it.
    sendClock_->setEnabled(false);
    if (auto done = std::exchange(whenSent_, nullptr)) {
        done(pending);
    }
}

void SerialPort::holdOutput(bool hold) {
    if (!line_ || held_ == hold) {
        return;
    }
    held_ = hold;
    stopLine(hold);
    if (!hold) {
        writeMore();  // what waited in the queue goes on, and a fault met comes from input()
    }
    updateWatches();
}

Error SerialPort::input(std::string& received) {
    received.clear();
    if (!line_) {
        return notOpen();
    }
    {
        const std::lock_guard lock(receiving_);
        // The caller's string becomes the next buffer: nothing is copied, and a stream goes on
        // into room it already used, never into fresh pages.
        received.swap(received_);
        if (received.empty() &&
            received_.capacity() + received.capacity() > 2 * kQuietBufferBytes) {
            // The line went quiet after a stream: both buffers give their room back.
            std::string().swap(received_);
            std::string().swap(received);
        }
        if (received_.capacity() < kQuietBufferBytes) {
            received_.reserve(kQuietBufferBytes);  // the reader's room, taken on this thread
        }
        if (readFault_ && !fault_) {
            fault_ = readFault_;
        }
    }
    roomMade_.notify_one();  // taking the buffer made room
    updateWatches();
    return fault_;  // the line stays lost until it is closed
}

void SerialPort::keepUp() {
    if (line_ && !telling_) {
        serveReceiver();
    }
}

std::size_t SerialPort::readableRoom() const {
    return std::min(kReceiveBufferBytes, received_.capacity());
}

void SerialPort::receive() {
    std::unique_lock lock(receiving_);
    for (;;) {
        // A full buffer waits for input() to make room, so the driver holds the device back;
        // after a fault the line is not read again, since a hung-up line would wake it forever.
        roomMade_.wait(lock, [this] {
            return stopping_ || (!readFault_ && received_.size() < readableRoom());
        });
        if (stopping_) {
            return;
        }
        lock.unlock();
        Error fault = waitForInput();
        lock.lock();
        if (stopping_) {
            return;
        }
        if (!fault) {
            fault =
                readLine(received_, std::min(readableRoom(), received_.size() + kMostReadAtOnce));
        }
        if (fault) {
            readFault_ = std::move(fault);
        }
        if (readFault_ || received_.size() >= readableRoom()) {
            wakeOwner();  // for the fault, for the full buffer, or for more room
        }
    }
}

void SerialPort::attend() {
    // Settled before looking, so a change made after the look wakes the owner again.
    settleOwnerWake();
    serveReceiver();
    updateWatches();
}

void SerialPort::serveReceiver() {
    bool full = false;
    bool grown = false;
    {
        const std::lock_guard lock(receiving_);
        if (readFault_ && !fault_) {
            fault_ = readFault_;  // reported by the next input(), behind what came before it
        }
        full = received_.size() >= kReceiveBufferBytes;
        if (!full && received_.size() >= received_.capacity()) {
            // A stream: the buffer grows to its bound at once, in pages the stream touches only
            // as it fills them, and here, on the owner's thread, never on the reader's: what a
            // thread's own allocator arena took would not all go back after the stream.
            received_.reserve(kReceiveBufferBytes);
            grown = true;
        }
    }
    if (grown) {
        roomMade_.notify_one();
    }
    if (full) {
        tellFull();
    }
}

void SerialPort::tellFull() {
    if (whenFull_ && !telling_) {
        telling_ = true;
        whenFull_();  // its input() may take the buffer
        telling_ = false;
    }
}

void SerialPort::writeMore() {
    if (line_ && !fault_ && !held_) {
        fault_ = writeQueue();  // reported by the next input(), behind what came before it
    }
    updateWatches();
}

void SerialPort::updateWatches() {
    if (!line_) {
        return;
    }
    // A fault stops both: the line is lost, and a hung-up one would wake the write watch
    // forever. The write watch runs only while output waits, so an idle line costs nothing
    // between polls.
    wakeWatch_->setEnabled(!fault_);
    writeWatch_->setEnabled(!fault_ && !held_ && writing());
}

}  // namespace serial
