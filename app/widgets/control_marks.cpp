#include "control_marks.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <algorithm>
#include <array>
#include <cmath>

namespace control_marks {

namespace {

// Room around an abbreviation: inside its box, and between the box and its neighbours.
constexpr qreal kPadding = 2;
constexpr qreal kGap = 1;

constexpr std::array<const char*, 32> kC0 = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                             "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                             "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                             "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

QString abbreviation(char32_t character) {
    if (character < kC0.size()) {
        return QString::fromLatin1(kC0[character]);
    }
    return character == 0x7F ? QStringLiteral("DEL") : QString();
}

QFont markFont(const QFont& font) {
    QFont small = font;
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(std::max(5.0, small.pointSizeF() * 0.7));
    } else {
        small.setPixelSize(std::max(6, static_cast<int>(std::lround(small.pixelSize() * 0.7))));
    }
    return small;
}

qreal width(char32_t character, const QFont& font) {
    return QFontMetricsF(markFont(font)).horizontalAdvance(abbreviation(character)) + 2 * kPadding +
           2 * kGap;
}

void paint(QPainter& painter, const QRectF& slot, char32_t character, const QFont& font,
           const QColor& ink) {
    // The abbreviation in a small box that spans the letters' height, as editors show control
    // characters.
    const QFontMetricsF metrics(font);
    const QFont small = markFont(font);
    const QFontMetricsF smallMetrics(small);
    const QRectF box(slot.left() + kGap + 0.5, slot.top() + 1.5, slot.width() - 2 * kGap - 1,
                     metrics.height() - 3);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(ink, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.setFont(small);
    const qreal baseline = box.center().y() + (smallMetrics.ascent() - smallMetrics.descent()) / 2;
    painter.drawText(QPointF(box.left() + kPadding, baseline), abbreviation(character));
    painter.restore();
}

QString pictured(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            out.append(u'\n');
            if (i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++i;
            }
        } else if (c == u'\n' || c == u'\t') {
            out.append(c);
        } else if (c.unicode() < 0x20) {
            out.append(QChar(0x2400 + c.unicode()));
        } else if (c.unicode() == 0x7F) {
            out.append(QChar(0x2421));
        } else {
            out.append(c);
        }
    }
    return out;
}

char32_t fromPicture(QChar picture) {
    if (picture.unicode() == 0x2421) {
        return 0x7F;
    }
    if (picture.unicode() >= 0x2400 && picture.unicode() < 0x2420) {
        return picture.unicode() - 0x2400;
    }
    return picture.unicode();
}

}  // namespace control_marks
