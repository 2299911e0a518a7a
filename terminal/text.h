// Text between the window's UTF-16 and the bytes of the line and the OS.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace terminal {

// UTF-8 for the line; a lone surrogate, which no character can be, goes out as U+FFFD.
std::string toUtf8(std::u16string_view text);
// The length of toUtf8(text), without building it.
std::size_t utf8Size(std::u16string_view text);

// Bytes of the OS (paths, error texts) for showing: UTF-8, and anything else as Windows-1252.
std::u16string fromSystem(std::string_view bytes);

// A count as Spanish writes it: "1024", "10.000", "1.048.576".
std::u16string spanishCount(std::size_t count);

}  // namespace terminal
