/*
 * Turns UTF-16 text into UTF-8 and system bytes into UTF-16, and writes counts with Spanish
 * grouping. Encoding takes two passes: utf8Size measures, then toUtf8 fills a string of exactly
 * that length.
 */
#include "text.h"

#include "text_decoder.h"

namespace terminal {

std::size_t utf8Size(std::u16string_view text) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            size += 4;
            ++i;
        } else {
            size += 3;  // a lone surrogate goes out as U+FFFD, three bytes too
        }
    }
    return size;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    // put writes through a raw pointer without a bounds check, so the branches below must yield
    // the same length for each character as utf8Size does; change both together.
    out.resize(utf8Size(text));
    char* at = out.data();
    auto put = [&at](char32_t byte) { *at++ = static_cast<char>(byte); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // increment skips the low half, which is already used.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string fromSystem(std::string_view bytes) {
    return decodeWhole(bytes);
}

std::u16string spanishCount(std::size_t count) {
    std::u16string digits;
    // Runs at least once, so zero gives "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + count % 10));
        count /= 10;
    } while (count > 0);
    if (digits.size() <= 4) {
        return digits;  // Spanish leaves four-digit numbers whole
    }
    std::u16string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A point goes in where the digits left are a multiple of three: 10000 gets it at i = 2.
        // Without i > 0, 100000 would start with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped.push_back(u'.');
        }
        grouped.push_back(digits[i]);
    }
    return grouped;
}

}  // namespace terminal
