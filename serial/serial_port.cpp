// The parts of the component that are the same on every platform.
#include "serial_port.h"

#include <algorithm>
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

// What one wake-up takes from the driver at most, so that a device that never pauses cannot keep
// the event loop in one callback; the rest waits for the next wake-up.
constexpr std::size_t kMostReadPerWakeUp = 256 * 1024;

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
    startWatching();
    return {};
}

void SerialPort::startWatching() {
    readWatch_ = watcher_.watch(inputWaitHandle(), Watcher::Wait::Readable, [this] { gather(); });
    writeWatch_ =
        watcher_.watch(outputWaitHandle(), Watcher::Wait::Writable, [this] { writeMore(); });
    // What came before the watch need not wake it on every OS: take it now, and on Windows
    // start the wait for the next byte.
    gather();
}

std::size_t SerialPort::close() {
    if (!line_) {
        return 0;
    }
    // The watches go first: none may outlive the handles it waits on.
    readWatch_.reset();
    writeWatch_.reset();
    sendClock_.reset();
    whenSent_ = nullptr;
    const std::size_t discarded = closeLine();
    held_ = false;
    line_.reset();
    queue_.clear();
    std::string().swap(received_);  // the next line starts with no memory held
    fault_ = {};
    return discarded;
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
    const bool wasFull = received_.size() >= kReceiveBufferBytes;
    // The caller's string becomes the next buffer: nothing is copied, and a stream goes on into
    // room it already used, never into fresh pages.
    received.swap(received_);
    if (received.empty() && received_.capacity() + received.capacity() > 2 * kQuietBufferBytes) {
        // The line went quiet after a stream: both buffers give their room back.
        std::string().swap(received_);
        std::string().swap(received);
    }
    if (fault_) {
        return fault_;  // the line stays lost until it is closed
    }
    if (wasFull && !telling_) {
        gather();  // the watch stopped at the bound: take what waited and wait again
    }
    updateWatches();  // taking the buffer made room
    return {};
}

void SerialPort::keepUp(std::size_t most) {
    if (roomToGather()) {
        readMore(most, false);
    }
}

void SerialPort::gather() {
    if (!line_ || !roomToGather()) {
        updateWatches();
        return;
    }
    readMore(kMostReadPerWakeUp, true);
}

void SerialPort::readMore(std::size_t most, bool woken) {
    // Reading first, then waiting again: on Windows the wait is a read of its own, which must
    // not take a byte ahead of the ones read here.
    fault_ = readLine(received_, std::min(kReceiveBufferBytes, received_.size() + most), woken);
    if (received_.size() >= kReceiveBufferBytes && whenFull_ && !telling_) {
        telling_ = true;
        whenFull_();  // its input() may take the buffer
        telling_ = false;
    }
    if (line_ && !fault_ && received_.size() < kReceiveBufferBytes) {
        fault_ = awaitInput();
    }
    updateWatches();
}

void SerialPort::writeMore() {
    if (line_ && !fault_ && !held_) {
        fault_ = writeQueue();  // reported by the next input(), behind what came before it
    }
    updateWatches();
}

bool SerialPort::roomToGather() const {
    return line_ && !fault_ && received_.size() < kReceiveBufferBytes;
}

void SerialPort::updateWatches() {
    if (!line_) {
        return;
    }
    // A full buffer stops the receive watch, so the driver holds the device back until input()
    // makes room; a fault stops both, since a hung-up line would wake them forever. The write
    // watch runs only while output waits, so an idle line costs nothing between polls.
    readWatch_->setEnabled(roomToGather());
    writeWatch_->setEnabled(!fault_ && !held_ && writing());
}

}  // namespace serial
