// The contrast that decides where the link stands, against WCAG 2's own figures.
#include "contrast.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>

namespace {

// Checks linearLight() against the curve recomputed here for all 256 channel values, then
// contrastRatio() against a table of known figures, with the colours in both orders.
TEST(LinearLight, FollowsTheSrgbCurveForEveryChannelValue) {
    for (int channel = 0; channel <= 255; ++channel) {
        const double value = channel / 255.0;
        // The branches meet between channels 10 and 11: 10 / 255 is about 0.0392 and takes the
        // straight part, 11 / 255 is about 0.0431 and takes the power.
        const double expected =
            value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(linearLight(channel), expected, 1e-14) << channel;
    }
    EXPECT_EQ(linearLight(0), 0.0);
    EXPECT_NEAR(linearLight(255), 1.0, 1e-15);
}

struct Pair {
    const char* what;
    QColor ink;
    QColor surface;
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
    double ratio;
};

// Test names and failures name the case, not the row's bytes.
void PrintTo(const Pair& pair, std::ostream* out) {
    *out << pair.what;
}

class ContrastRatio : public testing::TestWithParam<Pair> {};

TEST_P(ContrastRatio, MatchesWcagFigures) {
    const Pair& pair = GetParam();
    // Half a unit of the second decimal, as the figures are rounded to two.
    EXPECT_NEAR(contrastRatio(pair.ink, pair.surface), pair.ratio, 0.005);
    EXPECT_NEAR(contrastRatio(pair.surface, pair.ink), pair.ratio, 0.005) << "either way round";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ContrastRatio,
    testing::Values(
        Pair{"black on white", Qt::black, Qt::white, 21.0},
        Pair{"the same colour", QColor(0x30, 0x8c, 0xc6), QColor(0x30, 0x8c, 0xc6), 1.0},
        Pair{"pure blue on white", QColor(0, 0, 255), Qt::white, 8.59},
        Pair{"pure red on white", QColor(255, 0, 0), Qt::white, 4.0},
        // The lightest grey that passes 4.5:1 on white, and the next one up.
        Pair{"#767676 on white", QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        Pair{"#777777 on white", QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        Pair{"pure blue on a dark surface", QColor(0, 0, 255), QColor(0x2d, 0x2d, 0x2d), 1.60},
        Pair{"a colour given as HSV", QColor::fromHsv(0, 0, 0), Qt::white, 21.0}),
    [](const testing::TestParamInfo<Pair>& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "#767676 on
        // white" becomes "_767676_on_white".
        std::string name;
        for (const char* c = info.param.what; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

}  // namespace
