// The parts of the component that are the same on every platform.
#include "serial_port.h"

#include <algorithm>

namespace serial {

std::string_view OutputQueue::front() const {
    return std::string_view(bytes_).substr(head_, kChunk);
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

Error notOpen() {
    return Error{Status::NotOpen, {}};
}

}  // namespace

SerialPort::SerialPort(PortTable table) : table_(std::move(table)) {}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::setCommPort(std::int16_t number) {
    commPort_ = number;
}

std::string SerialPort::devicePathOf(std::int16_t number) const {
    if (number < 1 || number > static_cast<std::int16_t>(kPortCount)) {
        return {};
    }
    return table_[static_cast<std::size_t>(number - 1)];
}

Error SerialPort::open() {
    if (line_) {
        return {};
    }
    const std::string path = devicePath();
    if (path.empty()) {
        return Error{Status::InvalidPortNumber, {}};
    }
    return openLine(path);
}

std::size_t SerialPort::close() {
    if (!line_) {
        return 0;
    }
    const std::size_t discarded = closeLine();
    line_.reset();
    queue_.clear();
    std::string().swap(received_);  // the next line starts with no memory held
    fault_ = {};
    inputWatched_ = false;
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
    return writeQueue();
}

Error SerialPort::flushOutput() {
    return line_ ? writeQueue() : notOpen();
}

std::size_t SerialPort::pendingOutput() const {
    return line_ ? queue_.size() + inFlight() : 0;
}

Error SerialPort::input(std::string& received) {
    received.clear();
    if (!line_) {
        return notOpen();
    }
    received.swap(received_);  // the caller's string becomes the next buffer: nothing is copied
    if (fault_) {
        return fault_;  // the line stays lost until it is closed
    }
    if (inputWatched_ && received.empty()) {
        return {};  // the watcher would have gathered anything that came
    }
    return readLine(received, received.size() + kMaxInputPerCall, false);
}

void SerialPort::gather() {
    if (!line_ || fault_ || received_.size() >= kReceiveBufferBytes) {
        return;
    }
    // Reading first, then waiting again: on Windows the wait is a read of its own, which must
    // not take a byte ahead of the ones read here.
    fault_ = readLine(received_, std::min(kReceiveBufferBytes, received_.size() + kMaxInputPerCall),
                      true);
    if (!fault_ && received_.size() < kReceiveBufferBytes) {
        fault_ = awaitInput();
    }
    if (readWaitHandle() == -1) {
        inputWatched_ = false;  // the watcher stops here, so input() asks the driver again
    }
}

std::intptr_t SerialPort::readWaitHandle() const {
    return line_ && !fault_ && received_.size() < kReceiveBufferBytes ? inputWaitHandle() : -1;
}

void SerialPort::setInputWatched(bool watched) {
    if (!line_ || !watched) {
        inputWatched_ = false;
    } else if (!inputWatched_) {
        inputWatched_ = true;
        gather();  // what came while nobody watched need not wake the watcher on every OS
    }
}

}  // namespace serial
