// Output handed to the component that the driver has not taken yet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace serial {

// One write hands the driver at most this much: on Windows the write in flight is a copy of it.
inline constexpr std::size_t kWriteChunk = 64 * 1024;

class OutputQueue {
public:
    void append(std::string_view bytes) { bytes_.append(bytes); }
    // The next bytes to hand to the driver, at most kWriteChunk.
    std::string_view front() const;
    // The driver took `count` bytes from the front.
    void consume(std::size_t count);
    std::size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    void clear();

private:
    std::string bytes_;
    std::size_t head_ = 0;  // bytes of `bytes_` already taken
};

}  // namespace serial
