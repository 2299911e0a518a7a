#include "contrast.h"

#include <algorithm>

namespace {

// t to the power 2.4 for t in (0, 1]: t squared times the fifth root of t squared, by Newton's
// method, which comes down on the root from 1 and stops when a step no longer lowers it. The
// program keeps clear of the maths library for this one curve: linking it would place it ahead of
// the C library in the order the loader searches for every symbol of every library at start-up.
double toThePowerTwoPointFour(double t) {
    const double square = t * t;
    double root = 1.0;
    for (;;) {
        const double fourth = (root * root) * (root * root);
        const double next = (4.0 * root + square / fourth) / 5.0;
        if (next >= root) {
            break;
        }
        root = next;
    }
    return square * root;
}

double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linearLight(rgb.red()) + 0.7152 * linearLight(rgb.green()) +
           0.0722 * linearLight(rgb.blue());
}

}  // namespace

double linearLight(int channel) {
    const double value = channel / 255.0;
    return value <= 0.03928 ? value / 12.92 : toThePowerTwoPointFour((value + 0.055) / 1.055);
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
