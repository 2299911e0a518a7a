// Reproducible streams of bytes for flooding a line.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

class Flood {
public:
    enum class Bytes { Printable, Any };
    explicit Flood(Bytes kind, std::uint32_t seed = 2024) : kind_(kind), state_(seed) {}

    // The next `size` bytes of the stream: printable ASCII, or every byte value NUL included.
    std::string next(std::size_t size) {
        std::string chunk(size, '\0');
        for (char& c : chunk) {
            state_ = state_ * 1664525u + 1013904223u;
            c = kind_ == Bytes::Printable ? static_cast<char>('!' + (state_ >> 16) % 94)
                                          : static_cast<char>(state_ >> 24);
        }
        return chunk;
    }

private:
    Bytes kind_;
    std::uint32_t state_;
};

}  // namespace testing_support
