#include "received_file.h"

#include <chrono>
#include <utility>

namespace terminal {
namespace {

// The writer wakes for this much, or once what waits has waited kWriteDelay: a few writes a
// second at full speed rather than one each tick, and a slow reply in the file within moments.
constexpr std::size_t kWriteBatch = 256 * 1024;
constexpr auto kWriteDelay = std::chrono::milliseconds(200);

}  // namespace

std::unique_ptr<ReceivedFile> ReceivedFile::create(const std::filesystem::path& path,
                                                   FileError& error) {
    error = {};
    auto handle = openFile(path, error);
    if (!handle) {
        return nullptr;
    }
    return std::unique_ptr<ReceivedFile>(new ReceivedFile(path, std::move(handle)));
}

ReceivedFile::ReceivedFile(std::filesystem::path path,
                           std::unique_ptr<Handle, HandleDeleter> handle)
    : path_(std::move(path)), handle_(std::move(handle)), writer_([this] { writeQueued(); }) {}

ReceivedFile::~ReceivedFile() {
    (void)finish();
}

void ReceivedFile::append(std::string_view bytes) {
    if (bytes.empty() || failed()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (failed_ || closing_) {
            return;
        }
        if (queued_.size() + bytes.size() > kReceivedFileBacklog) {
            // The disk cannot keep up, and keeping more would only grow the program: the file
            // ends with what it took, whole, rather than with a gap.
            error_ = {FileError::Kind::TooSlow, {}};
            failed_.store(true, std::memory_order_release);
            queued_.clear();
        } else {
            queued_.append(bytes);
            if (queued_.size() < kWriteBatch) {
                return;  // the writer's own timed wait takes it
            }
        }
    }
    wake_.notify_one();
}

void ReceivedFile::writeQueued() {
    std::string writing;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Idle until bytes come; then until a batch has gathered or the first has waited enough.
        wake_.wait(lock, [this] { return !queued_.empty() || closing_ || failed_; });
        wake_.wait_for(lock, kWriteDelay,
                       [this] { return queued_.size() >= kWriteBatch || closing_ || failed_; });
        if (queued_.empty() || failed_) {
            return;  // closing with everything written, or failed
        }
        writing.swap(queued_);
        lock.unlock();
        std::uint64_t written = 0;
        const FileError error = writeFile(*handle_, writing, written);
        saved_.fetch_add(written, std::memory_order_acq_rel);
        writing.clear();
        if (writing.capacity() > kReceivedFileBacklog / 8) {
            std::string().swap(writing);  // a burst's room goes back once it is written
        }
        lock.lock();
        if (!error.ok()) {
            if (error_.ok()) {
                error_ = error;
            }
            failed_.store(true, std::memory_order_release);
            queued_.clear();
            return;
        }
    }
}

FileError ReceivedFile::finish() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) {
        writer_.join();
    }
    if (handle_) {
        FileError closed = closeFile(std::move(handle_));
        if (error_.ok() && !closed.ok()) {
            error_ = std::move(closed);  // a network or removable disk may tell only now
            failed_.store(true, std::memory_order_release);
        }
    }
    return error_;
}

}  // namespace terminal
