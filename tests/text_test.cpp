// Text between the window's UTF-16 and the bytes of the line and the system: what goes out, what
// a system text shows as, and counts as Spanish writes them.
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(ToUtf8, GivesEachCharacterItsBytesAndALoneSurrogateTheReplacement) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", ""},
        {u"hola", "hola"},
        {u"ñandú 25°C",
         "\xC3\xB1"
         "and\xC3\xBA 25\xC2\xB0"
         "C"},
        {u"€", "\xE2\x82\xAC"},
        {u"𝄞 😀", "\xF0\x9D\x84\x9E \xF0\x9F\x98\x80"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {std::u16string(1, u'\xD800'), "\xEF\xBF\xBD"},
        {u"a\xDC00z", "a\xEF\xBF\xBDz"},
        {std::u16string{u'\xD83D', u'x'}, "\xEF\xBF\xBDx"},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(terminal::toUtf8(text), bytes) << terminal::toUtf8(text);
    }
}

TEST(Utf8Size, MatchesTheBytesOfTheConversion) {
    const std::u16string texts[] = {
        u"", u"hola", u"ñandú", u"€ y 😀", std::u16string(1, u'\xD800'), u"a\xDC00z"};
    for (const std::u16string& text : texts) {
        EXPECT_EQ(terminal::utf8Size(text), terminal::toUtf8(text).size());
    }
}

// A path or a system's error text: UTF-8 where it is, Windows-1252 where it is not.
TEST(FromSystem, ReadsUtf8AndFallsBackToWindows1252) {
    EXPECT_EQ(terminal::fromSystem("/dev/ttyUSB0"), u"/dev/ttyUSB0");
    EXPECT_EQ(terminal::fromSystem("/home/mar\xC3\xAD"
                                   "a/recibido.txt"),
              u"/home/maría/recibido.txt");
    EXPECT_EQ(terminal::fromSystem("Error de E/S \x96 \xE1rea"), u"Error de E/S – área");
}

TEST(SpanishCount, GroupsEveryThreeDigitsFromFiveUp) {
    const std::pair<std::size_t, std::u16string> cases[] = {
        {0, u"0"},
        {1, u"1"},
        {999, u"999"},
        {1024, u"1024"},
        {9999, u"9999"},
        {10000, u"10.000"},
        {184640, u"184.640"},
        {1033216, u"1.033.216"},
        {1048576, u"1.048.576"},
        {1000000000, u"1.000.000.000"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(terminal::spanishCount(count), text) << count;
    }
}

}  // namespace
