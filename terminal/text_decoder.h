// Received bytes to text. No Qt here, so it builds and is fuzzed and benchmarked on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace terminal {

// One per connection: UTF-8, with every byte that is not part of a valid UTF-8 sequence read as
// Windows-1252, so an older device sending Latin text still reads right. A character cut between
// two reads is held back and completed by the next read; if that read does not complete it, the
// held bytes go through the Windows-1252 fallback instead, so nothing waits longer than one read.
class TextDecoder {
public:
    // Text for `bytes`, as UTF-16, with any held-back bytes in front of them.
    std::u16string decode(std::string_view bytes);
    // The same text, added to the end of `text`, whose room is used again: a read decoded in
    // pieces, one after another, gives the text of the whole.
    void decodeAppending(std::string_view bytes, std::u16string& text);
    // Forgets any held-back bytes, for a new connection.
    void reset() { heldCount_ = 0; }
    std::size_t heldBytes() const { return heldCount_; }
    std::string_view held() const { return {held_, heldCount_}; }

private:
    char held_[3] = {};
    std::size_t heldCount_ = 0;
};

// The same text in one go, with nothing held back: the reference the decoder must agree with.
std::u16string decodeWhole(std::string_view bytes);

// Windows-1252 as WHATWG maps it: the five undefined bytes become the C1 controls.
char16_t windows1252(unsigned char byte);

}  // namespace terminal
