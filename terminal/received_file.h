// A file that keeps every byte the device sends, exactly as it came. The window's tick hands each
// read over and goes on at once: a writer thread of the file's own does the writing, so a slow
// disk never holds up the poll, and what waits for it is bounded.
//
// received_file.cpp holds the queue and the writer; received_file_posix.cpp and
// received_file_win.cpp hold only the OS's file calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace terminal {

// What stopped a file from being opened or written, as a kind a message can word, and the OS's
// own text.
struct FileError {
    enum class Kind {
        None,
        NoRoom,       // the disk is full, or the file reached the size the system allows
        NotAllowed,   // no permission, or a read-only place
        NoSuchPlace,  // the folder is gone
        TooSlow,      // the disk took bytes more slowly than the device sent them
        Other,
    };
    Kind kind = Kind::None;
    std::string systemText;

    bool ok() const { return kind == Kind::None; }
};

// Bytes the writer may be behind by before the saving gives up: a sixth of a second of a stream at
// 200 MB/s, more than a pseudo-terminal carries, so a fast stream never ends the saving on a disk
// that keeps up; 32 s of a device at 1 MB/s, the fastest a USB serial device commonly goes.
inline constexpr std::size_t kReceivedFileBacklog = 32 << 20;

class ReceivedFile {
public:
    // Creates the file, or empties it if it exists (the save dialog has asked about that);
    // nullptr with `error` set when it cannot be.
    static std::unique_ptr<ReceivedFile> create(const std::filesystem::path& path,
                                                FileError& error);
    // Writes what is still queued, then closes the file.
    ~ReceivedFile();
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    // Queues `bytes` behind what came before; never waits for the disk. Once writing has failed
    // nothing more is kept.
    void append(std::string_view bytes);
    // Whether writing has failed; cheap enough for every tick.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Waits until everything queued is written, closes the file and says how it went.
    FileError finish();
    // Bytes the file holds so far.
    std::uint64_t saved() const { return saved_.load(std::memory_order_acquire); }
    const std::filesystem::path& path() const { return path_; }

private:
    struct Handle;  // the OS's open file
    struct HandleDeleter {
        void operator()(Handle* handle) const;
    };
    ReceivedFile(std::filesystem::path path, std::unique_ptr<Handle, HandleDeleter> handle);
    void writeQueued();
    void fail(FileError error);

    // The backend: one file per OS.
    static std::unique_ptr<Handle, HandleDeleter> openFile(const std::filesystem::path& path,
                                                           FileError& error);
    // Writes all of `bytes`, adding each part the file took to `written`; stops at a fault.
    static FileError writeFile(Handle& handle, std::string_view bytes, std::uint64_t& written);
    static FileError closeFile(std::unique_ptr<Handle, HandleDeleter> handle);

    const std::filesystem::path path_;
    std::unique_ptr<Handle, HandleDeleter> handle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string queued_;  // appended by the tick, taken whole by the writer
    bool closing_ = false;
    FileError error_;  // the first fault, under mutex_
    std::atomic<bool> failed_ = false;
    std::atomic<std::uint64_t> saved_ = 0;
    std::thread writer_;  // last: it starts once everything it uses is there
};

}  // namespace terminal
