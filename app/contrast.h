// WCAG 2's contrast between two colours, which decides whether the link's pure red and blue can
// stand on the desktop theme's surface.
#pragma once

#include <QColor>

// The relative luminance's share of one 8-bit sRGB channel value: linear light, 0 to 1.
double linearLight(int channel);

// The contrast ratio: 1 for the same colour, 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b);
