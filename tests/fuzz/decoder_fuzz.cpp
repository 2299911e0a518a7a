// The decoder against a plain reference: the same text however the bytes are cut into reads.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text_decoder.h"

namespace {

// One code point at a time, straight from the table of well-formed UTF-8 sequences; any byte
// that does not start a well-formed sequence is one Windows-1252 character.
std::u16string referenceDecode(const std::string& bytes) {
    // Indexed by the byte minus 0x80, so 0x93 takes entry 19, U+201C. Bytes from 0xA0 up need no
    // table, as their value is already the code point.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Past the end it gives -1, which fails every range test below, so a sequence cut off by the
    // end of the text is never taken as well formed.
    auto at = [&](std::size_t i) -> int {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : -1;
    };
    auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
    std::u16string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int b0 = at(i), b1 = at(i + 1), b2 = at(i + 2), b3 = at(i + 3);
        std::uint32_t cp = 0;
        std::size_t n = 0;
        if (b0 < 0x80) {
            cp = b0, n = 1;
        } else if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF)) {
            // For C3 B1 this is 0x03 << 6 | 0x31, which is 0xF1, ñ.
            cp = ((b0 & 0x1F) << 6) | (b1 & 0x3F), n = 2;
        } else if (((b0 == 0xE0 && in(b1, 0xA0, 0xBF)) ||
                    (in(b0, 0xE1, 0xEC) && in(b1, 0x80, 0xBF)) ||
                    (b0 == 0xED && in(b1, 0x80, 0x9F)) ||
                    (in(b0, 0xEE, 0xEF) && in(b1, 0x80, 0xBF))) &&
                   in(b2, 0x80, 0xBF)) {
            // The narrower second-byte ranges above shut out overlong forms after E0 and
            // surrogates after ED.
            cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F), n = 3;
        } else if (((b0 == 0xF0 && in(b1, 0x90, 0xBF)) ||
                    (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
                    (b0 == 0xF4 && in(b1, 0x80, 0x8F))) &&
                   in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF)) {
            cp = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F),
            n = 4;
        } else {
            // Only one byte is used up, and the next is judged afresh: E2 82 41 gives U+00E2,
            // U+201A and "A".
            out.push_back(in(b0, 0x80, 0x9F) ? high[b0 - 0x80] : static_cast<char16_t>(b0));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // For U+1F600 the offset is 0xF600, which splits into D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

}  // namespace

// The input supplies up to 16 read lengths and then the text. The whole text is decoded in one
// call, then again in pieces, and both results must equal the reference.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<std::size_t> cuts;
    const std::size_t cutCount = provider.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t k = 0; k < cutCount; ++k) {
        cuts.push_back(provider.ConsumeIntegralInRange<std::size_t>(1, 64));
    }
    const std::string bytes = provider.ConsumeRemainingBytesAsString();
    const std::u16string expected = referenceDecode(bytes);
    if (terminal::decodeWhole(bytes) != expected) {
        std::abort();
    }
    // Reads that each bring bytes, then a quiet read that lets go of anything held.
    terminal::TextDecoder decoder;
    std::u16string text;
    std::size_t position = 0;
    for (std::size_t k = 0; position < bytes.size(); ++k) {
        // When the cuts run out, one read takes the rest. No length here is ever zero, which
        // matters because an empty read makes the decoder let go of held bytes too early.
        const std::size_t length = k < cuts.size() ? cuts[k] : bytes.size() - position;
        text += decoder.decode(std::string_view(bytes).substr(position, length));
        // substr() shortens a cut that runs past the end, so the position must advance by the
        // shortened length as well.
        position += std::min(length, bytes.size() - position);
    }
    text += decoder.decode({});
    if (text != expected || decoder.heldBytes() != 0) {
        std::abort();
    }
    return 0;
}
