#include "text_decoder.h"

#include <cstdint>
#include <cstring>

namespace terminal {
namespace {

// 0x80..0x9F of Windows-1252; the rest of the upper half is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

enum class Sequence { Complete, Incomplete, Invalid };

// Looks at the UTF-8 sequence that starts at data[0]. On Complete, `length` and `codePoint` are
// set. Incomplete means every byte present is right but more are needed.
Sequence classify(const unsigned char* data, std::size_t available, std::size_t& length,
                  char32_t& codePoint) {
    const unsigned char lead = data[0];
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // shorter forms are overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // surrogates are not characters
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return Sequence::Invalid;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= available) {
            return Sequence::Incomplete;
        }
        const unsigned char byte = data[i];
        if (byte < low || byte > high) {
            return Sequence::Invalid;
        }
        low = 0x80;
        high = 0xBF;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    return Sequence::Complete;
}

// Writes one code point as UTF-16 and returns the position after it.
char16_t* append(char16_t* out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        *out++ = static_cast<char16_t>(codePoint);
    } else {
        codePoint -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    }
    return out;
}

// Decodes data to `out`, which has room for `size` units (no byte yields more than one unit,
// and a four-byte sequence yields two). Returns how many bytes it used; unless `atEnd`, a valid
// but incomplete sequence at the very end is left unused for the caller to hold.
std::size_t decodeInto(char16_t*& out, const unsigned char* data, std::size_t size, bool atEnd) {
    std::size_t i = 0;
    while (i < size) {
        // Plain ASCII eight bytes at a time: by far the most common input.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            for (std::size_t k = 0; k < 8; ++k) {
                out[k] = data[i + k];
            }
            out += 8;
            i += 8;
        }
        if (i >= size) {
            break;
        }
        const unsigned char byte = data[i];
        if (byte < 0x80) {
            *out++ = byte;
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t codePoint = 0;
        switch (classify(data + i, size - i, length, codePoint)) {
            case Sequence::Complete:
                out = append(out, codePoint);
                i += length;
                break;
            case Sequence::Incomplete:
                if (!atEnd) {
                    return i;
                }
                [[fallthrough]];
            case Sequence::Invalid:
                *out++ = windows1252(byte);
                ++i;
                break;
        }
    }
    return i;
}

}  // namespace

char16_t windows1252(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return kWindows1252High[byte - 0x80];
    }
    return byte;
}

std::u16string decodeWhole(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    char16_t* end = out.data();
    decodeInto(end, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::u16string TextDecoder::decode(std::string_view bytes) {
    std::u16string out;
    decodeAppending(bytes, out);
    return out;
}

void TextDecoder::decodeAppending(std::string_view bytes, std::u16string& out) {
    const std::size_t start = out.size();
    out.resize(start + bytes.size() + heldCount_);
    char16_t* end = out.data() + start;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();

    if (heldCount_ > 0) {
        // Finish the held character with the first bytes of this read, if they continue it.
        unsigned char joined[4];
        std::memcpy(joined, held_, heldCount_);
        const std::size_t taken = std::min<std::size_t>(4 - heldCount_, size);
        if (taken > 0) {  // an empty read may come with no buffer at all
            std::memcpy(joined + heldCount_, data, taken);
        }
        std::size_t length = 0;
        char32_t codePoint = 0;
        const Sequence sequence = classify(joined, heldCount_ + taken, length, codePoint);
        if (sequence == Sequence::Complete) {
            end = append(end, codePoint);
            data += length - heldCount_;
            size -= length - heldCount_;
            heldCount_ = 0;
        } else if (sequence == Sequence::Incomplete && size > 0) {
            // Still growing: this read brought all the rest it had; hold the longer prefix.
            std::memcpy(held_, joined, heldCount_ + taken);
            heldCount_ += taken;
            out.resize(start);
            return;
        } else {
            // Nothing came to finish it, or what came does not fit: show the bytes as they are.
            for (std::size_t k = 0; k < heldCount_; ++k) {
                *end++ = windows1252(static_cast<unsigned char>(held_[k]));
            }
            heldCount_ = 0;
        }
    }

    const std::size_t used = decodeInto(end, data, size, false);
    heldCount_ = size - used;  // at most three bytes: a longer prefix would be complete
    if (heldCount_ > 0) {
        std::memcpy(held_, data + used, heldCount_);
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace terminal
