// Bytes from the line to text: UTF-8 first, Windows-1252 for what is not UTF-8, and characters
// cut between reads put back together.
#include "text_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using terminal::decodeWhole;
using terminal::TextDecoder;

// Every table row is decoded in two ways, by decodeWhole in one step and by a TextDecoder given
// the same bytes and an empty read, and both must give the expected text. The other tests spread
// bytes over several reads, where the state that matters is the unfinished UTF-8 sequence the
// decoder holds back. A later read can complete it, an empty read or a byte that does not fit
// turns it into Windows-1252 characters, and reset drops it.
struct WholeCase {
    const char* name;
    std::string bytes;
    std::u16string text;
};

// GoogleTest finds this overload through the argument's namespace, so a failing row is reported by
// its name and not as a dump of its bytes.
void PrintTo(const WholeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeWhole : public ::testing::TestWithParam<WholeCase> {};

TEST_P(DecodeWhole, GivesTheExpectedText) {
    EXPECT_EQ(decodeWhole(GetParam().bytes), GetParam().text);
    TextDecoder decoder;
    std::u16string text = decoder.decode(GetParam().bytes);
    text += decoder.decode("");  // a quiet read lets go of what the end held back
    EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeWhole,
    ::testing::Values(WholeCase{"Ascii", "hola, mundo 123", u"hola, mundo 123"},
                      WholeCase{"Utf8TwoBytes",
                                "ma\xC3\xB1"
                                "ana",
                                u"mañana"},
                      WholeCase{"Utf8ThreeBytes",
                                "\xE2\x82\xAC"
                                "5",
                                u"€5"},
                      WholeCase{"Utf8FourBytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      WholeCase{"LatinEnyeFromAnOldDevice", "a\xF1o", u"año"},
                      WholeCase{"DegreeSign",
                                "25\xB0"
                                "C",
                                u"25°C"},
                      WholeCase{"Windows1252Specials", "\x80\x85\x93\x94\x99", u"€…“”™"},
                      WholeCase{"UndefinedWindows1252BytesAreC1", "\x81\x8D\x8F\x90\x9D",
                                u"\u0081\u008D\u008F\u0090\u009D"},
                      WholeCase{"LoneContinuationByte", "a\xA9z", u"a©z"},
                      WholeCase{"TruncatedBeforeAscii",
                                "\xE2\x82"
                                "A",
                                u"â‚A"},
                      WholeCase{"OverlongIsNotUtf8", "\xC0\x80", u"À€"},
                      WholeCase{"SurrogateIsNotUtf8", "\xED\xA0\x80", u"í\u00A0€"},
                      WholeCase{"AboveUnicodeIsNotUtf8", "\xF4\x90\x80\x80", u"ô\u0090€€"},
                      WholeCase{"NulIsKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      WholeCase{"LongAsciiThenUtf8", "abcdefghijklmnop\xC3\xA9",
                                u"abcdefghijklmnopé"},
                      WholeCase{"InvalidBytesInTheMiddle", "a\xFF\xC3(b \xE2\x82 c", u"aÿÃ(b â‚ c"},
                      // Ends in a character cut short: its bytes as they are, once nothing
                      // more comes.
                      WholeCase{"EndsInALatinAccent", "caf\xE9", u"café"},
                      WholeCase{"EndsInTheLeadOfATwoByteCharacter", "23 \xC2", u"23 Â"},
                      WholeCase{"EndsInOneOfFourBytes", "ok \xF0", u"ok ð"},
                      WholeCase{"EndsInTwoOfFourBytes", "ok \xF0\x9F", u"ok ð\u0178"},
                      WholeCase{"EndsInThreeOfFourBytes", "ok \xF0\x9F\x98", u"ok ð\u0178\u02DC"}),
    [](const auto& info) { return std::string(info.param.name); });

// E2 announces three bytes and only two have come, so both are held; AC completes U+20AC.
TEST(TextDecoder, CompletesACharacterCutBetweenTwoReads) {
    TextDecoder decoder;
    EXPECT_EQ(decoder.decode("precio: \xE2\x82"), u"precio: ");
    EXPECT_EQ(decoder.heldBytes(), 2u);
    EXPECT_EQ(decoder.decode("\xAC!"), u"€!");
    EXPECT_EQ(decoder.heldBytes(), 0u);
}

TEST(TextDecoder, AQuietReadShowsHeldBytesThroughTheFallback) {
    TextDecoder decoder;
    EXPECT_EQ(decoder.decode("\xC3"), u"");
    // The held C3 comes out as Windows-1252 Ã, and only once: the next empty read gives nothing.
    EXPECT_EQ(decoder.decode(""), u"Ã");
    EXPECT_EQ(decoder.decode(""), u"");
}

TEST(TextDecoder, AnEmptyReadWithNoBufferIsFine) {
    TextDecoder decoder;
    // A default string_view has a null data pointer, unlike "", and must still count as an empty
    // read.
    EXPECT_EQ(decoder.decode(std::string_view()), u"");
    EXPECT_EQ(decoder.decode("\xE2\x82"), u"");
    EXPECT_EQ(decoder.decode(std::string_view()), u"â‚");
}

TEST(TextDecoder, HeldBytesThatTheNextReadDoesNotContinueFallBack) {
    TextDecoder decoder;
    EXPECT_EQ(decoder.decode("x\xE2"), u"x");
    EXPECT_EQ(decoder.decode("ok"), u"âok");
}

TEST(TextDecoder, ResetForgetsHeldBytes) {
    TextDecoder decoder;
    decoder.decode("\xF0\x9F");
    decoder.reset();
    EXPECT_EQ(decoder.decode("a"), u"a");
}

// Reads that bring bytes; an empty read is a quiet poll, which shows held bytes as they are.
TEST(TextDecoder, AnyCutIntoReadsGivesTheWholeText) {
    const std::string sample =
        "Se\xC3\xB1or \xE2\x82\xAC\xF0\x9F\x98\x80 a\xF1o 25\xB0 \xE2\x82 \xC3"
        "x\r\n";
    const std::u16string whole = decodeWhole(sample);
    for (std::size_t first = 1; first < sample.size(); ++first) {
        // The first two reads have at least one byte each, since an empty one between them would
        // release held bytes too early. The third is empty when second equals the sample's size.
        for (std::size_t second = first + 1; second <= sample.size(); ++second) {
            TextDecoder decoder;
            std::u16string text = decoder.decode(sample.substr(0, first));
            text += decoder.decode(sample.substr(first, second - first));
            text += decoder.decode(sample.substr(second));
            text += decoder.decode("");
            ASSERT_EQ(text, whole) << "cut at " << first << " and " << second;
        }
    }
}

TEST(TextDecoder, AFourByteCharacterArrivingByteByByteIsKept) {
    TextDecoder decoder;
    std::u16string text;
    for (char byte : std::string("\xF0\x9F\x98\x80")) {
        text += decoder.decode(std::string(1, byte));
    }
    EXPECT_EQ(text, u"\U0001F600");
}

}  // namespace
