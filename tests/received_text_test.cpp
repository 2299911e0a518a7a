// What the receive box is given tick by tick: the text of each read, the bytes behind it, a
// character cut between reads held for its grace, a CR LF cut between ticks one line break. The
// clock is the test's own, so a grace passes without waiting for it.
#include "received_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "text.h"

namespace {

using namespace std::chrono_literals;
using terminal::kCutCharacterGrace;
using terminal::ReceivedText;

// One tick: the time since the first, what the line read, and what the box is given then
// (nothing when `text` is empty).
struct Tick {
    std::chrono::milliseconds at;
    std::string read;
    std::optional<std::u16string> text;
    std::string bytes;
    bool reconnect = false;  // a new connection before this tick's read
};

struct Ticks {
    const char* name;
    std::vector<Tick> ticks;
};

void PrintTo(const Ticks& ticks, std::ostream* out) {
    *out << ticks.name;
}

constexpr auto kGrace = kCutCharacterGrace;
constexpr std::nullopt_t nothing = std::nullopt;

const Ticks kTicks[] = {
    {"EachReadIsShownWithItsBytesAndQuietTicksShowNothing",
     {{0ms, "HOLA\r\n", u"HOLA\r\n", "HOLA\r\n"},
      {60ms, "", nothing, ""},
      {120ms, "de", u"de", "de"},
      {180ms, std::string("ab\0cd", 5), std::u16string(u"ab\0cd", 5), std::string("ab\0cd", 5)}}},
    {"ACharacterCutBetweenTwoReadsIsShownWithTheSecond",
     {{0ms, "precio: \xE2\x82", u"precio: ", "precio: "}, {60ms, "\xAC!", u"€!", "\xE2\x82\xAC!"}}},
    {"ACutCharacterAloneInItsReadShowsNothingUntilCompleted",
     {{0ms, "\xE2\x82", nothing, ""},
      {60ms, "", nothing, ""},
      {120ms, "\xAC", u"€", "\xE2\x82\xAC"}}},
    {"ACharacterWhoseLastByteComesWithinTheGraceShowsWhole",
     {{0ms, "caf\xC3", u"caf", "caf"},
      {60ms, "", nothing, ""},
      {kGrace - 1ms, "", nothing, ""},
      {kGrace - 1ms, "\xA9", u"é", "\xC3\xA9"}}},
    {"ACutThatStaysCutEndsItsReadOnceTheGraceIsOver",
     {{0ms, "fin \xC3", u"fin ", "fin "},
      {kGrace - 1ms, "", nothing, ""},
      {kGrace, "", u"fin Ã", "fin \xC3"},
      {kGrace + 60ms, "", nothing, ""},
      {kGrace + 120ms, "x", u"x", "x"}}},
    {"ACutThatStaysCutAloneInItsReadIsShownAsItCame",
     {{0ms, "\xC3", nothing, ""}, {kGrace, "", u"Ã", "\xC3"}}},
    {"ACutFollowedByWhatDoesNotContinueItFallsBack",
     {{0ms, "x\xE2", u"x", "x"}, {60ms, "ok", u"âok", "\xE2ok"}}},
    // Each read completes the character the last one cut and cuts the next: together the
    // pauses run well past one grace, each alone well within it.
    {"EachCutCharacterGetsAGraceOfItsOwn",
     {{0ms, "\xE2\x82", nothing, ""},
      {140ms, "", nothing, ""},
      {150ms, "\xAC\xC3", u"€", "\xE2\x82\xAC"},
      {290ms, "", nothing, ""},
      {300ms, "\xA9\xC3", u"é", "\xC3\xA9"},
      {440ms, "", nothing, ""},
      {450ms, "\xB1", u"ñ", "\xC3\xB1"}}},
    // Bytes that only add to a character still cut show nothing, and keep the grace it began
    // with.
    {"ACharacterGrowingByteByByteKeepsTheGraceOfItsFirstByte",
     {{0ms, "\xF0", nothing, ""},
      {100ms, "\x9F", nothing, ""},
      {200ms, "\x98", nothing, ""},
      {kGrace - 1ms, "", nothing, ""},
      {kGrace, "", u"ð\u0178\u02DC", "\xF0\x9F\x98"}}},
    {"AFourByteCharacterArrivingByteByByteIsShownWhole",
     {{0ms, "\xF0", nothing, ""},
      {60ms, "\x9F", nothing, ""},
      {120ms, "\x98", nothing, ""},
      {180ms, "\x80", u"\U0001F600", "\xF0\x9F\x98\x80"}}},
    {"AHeldCharacterThatGrewStillEndsTheReadThatBeganIt",
     {{0ms, "ab\xF0", u"ab", "ab"},
      {60ms, "\x9F", nothing, ""},
      {kGrace, "", u"abð\u0178", "ab\xF0\x9F"}}},
    // The LF of a CR LF cut between two ticks ends the line the CR already ended: never shown,
    // and on its own nothing new, but still among the bytes, which are what the device sent.
    {"ACrAndItsLfInDifferentTicksAreOneLineBreak",
     {{0ms, "uno\r", u"uno\r", "uno\r"}, {60ms, "\ndos", u"dos", "\ndos"}}},
    {"AnLfAloneInItsReadComesWithTheNextBytesShown",
     {{0ms, "tres\r", u"tres\r", "tres\r"},
      {60ms, "\n", nothing, ""},
      {120ms, "", nothing, ""},
      {180ms, "cuatro", u"cuatro", "\ncuatro"}}},
    {"AnEmptyLineIsALine",
     {{0ms, "dato 1\r", u"dato 1\r", "dato 1\r"},
      {60ms, "\n", nothing, ""},
      {120ms, "\r", u"\r", "\n\r"},
      {180ms, "\ndato 2\r", u"dato 2\r", "\ndato 2\r"}}},
    {"OnlyAnLfRightAfterACrIsLeftOut",
     {{0ms, "a\r\nb", u"a\r\nb", "a\r\nb"},
      {60ms, "\nc", u"\nc", "\nc"},
      {120ms, "d\r", u"d\r", "d\r"},
      {180ms, "e\n", u"e\n", "e\n"}}},
    {"AnLfAfterACrAndACutCharacterIsShown",
     {{0ms, "x\r", u"x\r", "x\r"}, {60ms, "\xC3", nothing, ""}, {120ms, "\n", u"Ã\n", "\xC3\n"}}},
    {"ANewConnectionForgetsWhatTheLastOneLeft",
     {{0ms, "a\r", u"a\r", "a\r"},
      {60ms, "\nb", u"\nb", "\nb", true},
      {120ms, "c\xE2\x82", u"c", "c"},
      {180ms, "\xAC", u"¬", "\xAC", true}}},
};

class ReceivedTicks : public ::testing::TestWithParam<Ticks> {};

TEST_P(ReceivedTicks, GiveTheBoxWhatCame) {
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    auto now = start;
    ReceivedText received([&] { return now; });
    for (const Tick& tick : GetParam().ticks) {
        SCOPED_TRACE("the tick at " + std::to_string(tick.at.count()) + " ms");
        if (tick.reconnect) {
            received.reset();
        }
        now = start + tick.at;
        const std::string read = tick.read;  // the line's buffer, which the view points into
        const bool shown = received.take(read);
        ASSERT_EQ(shown, tick.text.has_value());
        if (shown) {
            EXPECT_EQ(terminal::toUtf8(received.text()), terminal::toUtf8(*tick.text));
            EXPECT_EQ(received.text(), *tick.text);
            EXPECT_EQ(received.bytes(), tick.bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReceivedTicks, ::testing::ValuesIn(kTicks),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream's read is decoded in pieces, and between them a receive buffer that filled meanwhile
// may be taken.
TEST(ReceivedText, ALongReadIsTakenInPiecesWhileTheLineKeepsUp) {
    ReceivedText received;
    std::string read(3 * terminal::kTakenPerPiece + 100, 'a');
    read.replace(terminal::kTakenPerPiece - 1, 2, "\xC3\xA9");  // cut between two pieces
    int keptUp = 0;
    ASSERT_TRUE(received.take(read, [&] { ++keptUp; }));
    EXPECT_EQ(keptUp, 3);
    EXPECT_EQ(received.text(), terminal::decodeWhole(read));
    EXPECT_EQ(received.bytes(), read);
}

// A read far longer than the box keeps: only its end is decoded, and the box is given exactly
// the end the whole read's text would have given it, whatever stands where decoding starts.

// The box's end of a text: its last kShownOfARead units, never the second half of a pair.
std::u16string shownEnd(std::u16string text) {
    if (text.size() > terminal::kShownOfARead) {
        text.erase(0, text.size() - terminal::kShownOfARead);
        if (text.front() >= 0xDC00 && text.front() <= 0xDFFF) {
            text.erase(0, 1);
        }
    }
    return text;
}

// Each read decoded whole, as one decoder does, with a CR LF cut between two reads one break:
// the text a tick gave the box before only its end was decoded.
class WholeReads {
public:
    // The text of `read`, and the bytes behind it; nothing when it shows nothing.
    std::optional<std::u16string> take(std::string_view read, std::string& bytes) {
        const std::string heldBefore(decoder_.held());
        std::u16string text = decoder_.decode(read);
        if (endsWithCr_ && !text.empty() && text.front() == u'\n') {
            text.erase(0, 1);
            endsWithCr_ = false;
        }
        bytes = heldBefore + std::string(read.substr(0, read.size() - decoder_.heldBytes()));
        if (read.empty()) {
            text = before_ + text;  // a quiet tick ends the read that left bytes held
            bytes = bytesBefore_ + bytes;
        } else if (decoder_.heldBytes() > 0) {
            before_ = text;
            bytesBefore_ = bytes;
        }
        if (text.empty()) {
            return std::nullopt;
        }
        endsWithCr_ = text.back() == u'\r';
        return shownEnd(text);
    }

private:
    terminal::TextDecoder decoder_;
    bool endsWithCr_ = false;
    std::u16string before_;
    std::string bytesBefore_;
};

// Bytes of every kind, the same ones on every run: ASCII, UTF-8 of each length, and what is not
// UTF-8 at all.
std::string mixedBytes(std::size_t size, std::uint32_t seed) {
    static const char* const pieces[] = {"a",
                                         "\r\n",
                                         "\r",
                                         "\n",
                                         "\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "\xA9",
                                         "\xE2\x82",
                                         "\xF0\x9F",
                                         "\xC0\x80",
                                         "\xED\xA0\x80",
                                         "\x80"};
    std::string bytes;
    while (bytes.size() < size) {
        seed = seed * 1103515245u + 12345u;
        bytes += pieces[(seed >> 16) % std::size(pieces)];
    }
    bytes.resize(size);
    return bytes;
}

std::string repeated(const std::string& piece, std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
        bytes += piece;
    }
    bytes.resize(size);
    return bytes;
}

constexpr std::size_t kKept = terminal::kShownOfARead;

struct LongReads {
    const char* name;
    std::vector<std::string> reads;  // one tick each; an empty one after the grace
};

void PrintTo(const LongReads& reads, std::ostream* out) {
    *out << reads.name;
}

const LongReads kLongReads[] = {
    {"Ascii", {repeated("linea de registro 0123456789\r\n", 1 << 20)}},
    {"AsciiJustLongerThanKept", {repeated("abc", kKept + 1)}},
    {"AsciiAsLongAsKept", {repeated("abc", kKept)}},
    {"ReadsAroundTheLengthThatSkipsNothing",
     {repeated("\xE2\x82\xAC", 3 * kKept + 11), repeated("\xE2\x82\xAC", 3 * kKept + 12),
      repeated("\xE2\x82\xAC", 3 * kKept + 13), repeated("\xE2\x82\xAC", 3 * kKept + 16)}},
    {"ThreeByteCharacters", {repeated("\xE2\x82\xAC", 1 << 20)}},
    {"SurrogatePairsCutAtTheStart",
     {repeated("\xF0\x9F\x98\x80", 1 << 20) + "z", repeated("\xF0\x9F\x98\x80", 1 << 20)}},
    {"NothingButInvalidContinuingBytes",
     {repeated("\xA9", 1 << 20), repeated("\x80\xBF", 3 * kKept)}},
    {"InvalidSequencesWhereDecodingStarts",
     {repeated("\xE2\x82"
               "A\xF0\x9F\x98\xC0\x80",
               1 << 20)}},
    {"EndsInACutCharacterThatTheNextReadCompletes",
     {repeated("x", 1 << 20) + "\xE2\x82", "\xAC fin", repeated("y", 1 << 20) + "\xF0",
      "\x9F\x98\x80" + repeated("z", 1 << 20)}},
    {"EndsInACutCharacterThatStaysCut", {repeated("x\xC3\xA9", 1 << 20) + "\xC3", ""}},
    {"ACrLfCutBetweenALongReadAndTheNext",
     {repeated("x", 1 << 20) + "\r", "\n" + repeated("y", 1 << 20), "\r",
      "\n" + repeated("w", 1 << 20)}},
    // The read's end holds exactly as many units as the box keeps, the first an LF.
    {"AnLfWhereDecodingStartsAfterACr",
     {"x\r", repeated("y", 1 << 20) + "\n" + repeated("z", kKept - 1) + "\xE2", "\x82\xAC"}},
    {"ACrLfWhereDecodingStarts",
     {repeated("\r\n", 1 << 20), "a" + repeated("\r\n", kKept) + "\r",
      "\n" + repeated("\r\n", kKept)}},
    {"MixedBytes",
     {mixedBytes(1 << 20, 1), mixedBytes(3 * kKept + 12, 2), mixedBytes(kKept + 7, 3),
      mixedBytes(5 << 20, 4), mixedBytes(3, 5), mixedBytes(2 << 20, 6)}},
};

class LongReadsGiveTheEnd : public ::testing::TestWithParam<LongReads> {};

TEST_P(LongReadsGiveTheEnd, TheWholeReadWouldHaveGiven) {
    auto now = std::chrono::steady_clock::time_point() + 1h;
    ReceivedText received([&] { return now; });
    WholeReads whole;
    for (const std::string& read : GetParam().reads) {
        SCOPED_TRACE("the read of " + std::to_string(read.size()) + " bytes");
        now += kGrace;
        std::string bytes;
        const std::optional<std::u16string> expected = whole.take(read, bytes);
        const bool shown = received.take(read);
        ASSERT_EQ(shown, expected.has_value());
        if (shown) {
            EXPECT_LE(received.text().size(), kKept);
            EXPECT_TRUE(received.text() == *expected)
                << received.text().size() << " units, expected " << expected->size();
            // The bytes are the end of the whole read's, at least as many as the box keeps: a
            // long read may be only the end of what came, with nothing before it to join.
            EXPECT_TRUE(std::string_view(bytes).ends_with(received.bytes()) &&
                        received.bytes().size() >= std::min(bytes.size(), kKept))
                << received.bytes().size() << " bytes, expected the end of " << bytes.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, LongReadsGiveTheEnd, ::testing::ValuesIn(kLongReads),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream's read of megabytes costs the decoding of the end the box keeps, not of all of it.
TEST(ReceivedText, OnlyTheEndOfALongReadIsDecoded) {
    ReceivedText received;
    const std::string read = repeated("0123456789abcdef", 16 << 20);
    std::size_t pieces = 0;
    ASSERT_TRUE(received.take(read, [&] { ++pieces; }));
    EXPECT_LE(pieces, kKept / terminal::kTakenPerPiece + 1);
    EXPECT_EQ(received.text().size(), kKept);
    EXPECT_EQ(received.bytes().size(), read.size());
}

}  // namespace
