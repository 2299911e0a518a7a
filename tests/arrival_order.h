// The layout rule of the receive box, checked from the outside: for a text that fits on one line,
// each character's room comes after the one before it and overlaps none, and a character that
// comes later moves none of those before it. Shared by tail_label_test and the fuzzer.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include "tail_label.h"

namespace testing_support {

// Rooms of one cluster (a letter and its accents) are the same room; rooms of different ones
// follow each other along the line.
inline bool inOrder(const QRectF& before, const QRectF& after) {
    return before == after || before.right() <= after.left() + 1e-6;
}

inline bool paintsInArrivalOrder(TailLabel& label, const QString& text) {
    auto rooms = [&](const QString& shown) {
        label.setText(shown);
        QList<QRectF> result;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            result.append(label.characterRect(i));
        }
        return result;
    };
    label.setText(text);
    if (label.visibleLines().size() != 1) {
        qWarning("does not fit on one line");
        return false;
    }
    const QList<QRectF> whole = rooms(text);
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (whole.at(i).isNull() || whole.at(i).width() < 0) {
            qWarning("character %lld has no room", static_cast<long long>(i));
            return false;
        }
        if (i > 0 && !inOrder(whole.at(i - 1), whole.at(i))) {
            qWarning("character %lld at %g-%g overlaps or precedes the one before, at %g-%g",
                     static_cast<long long>(i), whole.at(i).left(), whole.at(i).right(),
                     whole.at(i - 1).left(), whole.at(i - 1).right());
            return false;
        }
    }
    // The last cluster of a shorter text may change its width as the next character joins or
    // kerns with it; it does not move, and nothing before it changes at all.
    for (qsizetype size = 1; size < text.size(); ++size) {
        if (text.at(size).isLowSurrogate()) {
            continue;
        }
        const QList<QRectF> before = rooms(text.left(size));
        for (qsizetype i = 0; i < size; ++i) {
            const bool last = before.at(i) == before.at(size - 1);
            if (before.at(i).left() != whole.at(i).left() ||
                (!last && before.at(i) != whole.at(i))) {
                qWarning("character %lld moved when %lld came after it", static_cast<long long>(i),
                         static_cast<long long>(size));
                return false;
            }
        }
    }
    return true;
}

// Whether some pixel of `area` differs from the image's background at its bottom-left corner.
inline bool inked(const QImage& image, const QRect& area) {
    const QColor background = image.pixelColor(image.width() / 2, image.height() - 3);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.rect().contains(x, y) && image.pixelColor(x, y) != background) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace testing_support
