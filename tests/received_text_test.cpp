// What the receive box is given tick by tick: the text of each read, the bytes behind it, a
// character cut between reads held for its grace, a CR LF cut between ticks one line break. The
// clock is the test's own, so a grace passes without waiting for it.
#include "received_text.h"

#include <gtest/gtest.h>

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

// A stream's read is decoded in pieces, and between them the line may take what came meanwhile.
TEST(ReceivedText, ALongReadIsTakenInPiecesWhileTheLineKeepsUp) {
    ReceivedText received;
    std::string read(3 * terminal::kTakenPerPiece + 100, 'a');
    read.replace(terminal::kTakenPerPiece - 1, 2, "\xC3\xA9");  // cut between two pieces
    std::vector<std::size_t> keptUp;
    ASSERT_TRUE(received.take(read, [&](std::size_t most) { keptUp.push_back(most); }));
    EXPECT_EQ(keptUp, std::vector<std::size_t>(3, terminal::kTakenPerPiece));
    EXPECT_EQ(received.text(), terminal::decodeWhole(read));
    EXPECT_EQ(received.bytes(), read);
}

}  // namespace
