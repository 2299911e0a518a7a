/*
 * Turns control and invisible characters into something a reader can see, either as a small boxed
 * abbreviation or as replacement text. One lookup, markName, decides both whether a character has
 * a mark and what it says, so measuring, painting and the text version agree. A caller measures a
 * slot with width or Widths and then hands a slot of that width to paint; both use markFont and
 * the same padding and gap, which must change together.
 */
#include "control_marks.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <algorithm>
#include <array>

namespace control_marks {

namespace {

// Room around an abbreviation: inside its box, and between the box and its neighbours.
constexpr qreal kPadding = 2;
constexpr qreal kGap = 1;

// Indexed by the character's own code: entry 0x1B is ESC.
constexpr std::array<const char*, 32> kC0 = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                             "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                             "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                             "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Indexed by the code less 0x80: U+009B is entry 0x1B, CSI.
constexpr std::array<const char*, 32> kC1 = {
    "PAD", "HOP", "BPH", "NBH", "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS",
    "PLD", "PLU", "RI",  "SS2", "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",
    "SPA", "EPA", "SOS", "SGC", "SCI", "CSI", "ST",  "OSC", "PM",  "APC"};

// U+202A to U+202E, and U+2066 to U+2069.
constexpr std::array<const char*, 5> kEmbeddings = {"LRE", "RLE", "PDF", "LRO", "RLO"};
constexpr std::array<const char*, 4> kIsolates = {"LRI", "RLI", "FSI", "PDI"};

// The mark's name, or nothing for a character drawn as itself.
const char* markName(char32_t character) {
    const char* name = nullptr;
    if (character < kC0.size()) {
        name = kC0[character];
    } else if (character == 0x7F) {
        name = "DEL";
    } else if (character >= 0x80 && character < 0xA0) {
        name = kC1[character - 0x80];
    } else if (character == 0x061C) {
        name = "ALM";
    } else if (character == 0x200E) {
        name = "LRM";
    } else if (character == 0x200F) {
        name = "RLM";
    } else if (character >= 0x202A && character <= 0x202E) {
        name = kEmbeddings[character - 0x202A];
    } else if (character >= 0x2066 && character <= 0x2069) {
        name = kIsolates[character - 0x2066];
    } else if (character == 0x2028) {
        name = "LSEP";
    } else if (character == 0x2029) {
        name = "PSEP";
    } else if (character == 0xFFFC) {
        name = "OBJ";
    }
    return name;
}

}  // namespace

QString abbreviation(char32_t character) {
    const char* name = markName(character);
    return name == nullptr ? QString() : QString::fromLatin1(name);
}

bool hasMark(char32_t character) {
    return markName(character) != nullptr;
}

QFont markFont(const QFont& font) {
    // Letters as the font draws them alone, so a mark looks the same in every box whatever
    // shaping the box's own text has.
    QFont small = font;
    small.setStyleStrategy(
        static_cast<QFont::StyleStrategy>(small.styleStrategy() | QFont::PreferNoShaping));
    small.setKerning(false);
    // A font set in pixels reports a negative point size, so its pixel size is scaled instead. The
    // floors keep marks legible: 10 pt becomes 7, but 6 pt becomes 5 rather than 4.2.
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(std::max(5.0, small.pointSizeF() * 0.7));
    } else {
        small.setPixelSize(std::max(6, qRound(small.pixelSize() * 0.7)));
    }
    return small;
}

// Builds the small font anew on each call; for many marks keep one Widths.
qreal width(char32_t character, const QFont& font) {
    return Widths(font).of(character);
}

Widths::Widths(const QFont& font) : metrics_(markFont(font)) {
    low_.fill(-1);
}

qreal Widths::of(char32_t character) {
    auto measure = [&] {
        // Padding and gaps add 6 to the letters' advance. A measured width is therefore positive
        // and cannot be mistaken for the -1 of an empty slot in the table.
        return metrics_.horizontalAdvance(abbreviation(character)) + 2 * kPadding + 2 * kGap;
    };
    if (character < low_.size()) {
        qreal& known = low_[character];
        if (known < 0) {
            known = measure();
        }
        return known;
    }
    // A linear search is enough: just fifteen characters from U+00A0 up have a mark.
    const auto found = std::find_if(high_.begin(), high_.end(),
                                    [&](const auto& entry) { return entry.first == character; });
    if (found != high_.end()) {
        return found->second;
    }
    high_.emplace_back(character, measure());
    return high_.back().second;
}

void paint(QPainter& painter, const QRectF& slot, char32_t character, const QFont& font,
           const QColor& ink) {
    // The abbreviation in a small box that spans the letters' height, as editors show control
    // characters.
    const QFontMetricsF metrics(font);
    const QFont small = markFont(font);
    const QFontMetricsF smallMetrics(small);
    // Half pixels put the one-pixel pen on pixel centres when the slot is on whole pixels. A slot
    // from 100 to 120 gets edges at 101.5 and 118.5, leaving one free pixel on each side.
    const QRectF box(slot.left() + kGap + 0.5, slot.top() + 1.5, slot.width() - 2 * kGap - 1,
                     metrics.height() - 3);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(ink, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.setFont(small);
    // Centres the letters on the box: with ascent 8 and descent 2 the baseline is 3 below the
    // centre, so they reach 5 above and 5 below it.
    const qreal baseline = box.center().y() + (smallMetrics.ascent() - smallMetrics.descent()) / 2;
    painter.drawText(QPointF(box.left() + kPadding, baseline), abbreviation(character));
    painter.restore();
}

QString pictured(QStringView text) {
    QString out;
    out.reserve(text.size());
    // Goes by UTF-16 unit. The marked characters all fit in one unit, so surrogate pairs reach the
    // last branch and are copied whole. The result can be shorter or longer than the input, so
    // positions in one do not fit the other.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            out.append(u'\n');
            // CR LF is taken as one break, while CR CR LF gives two.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n') {
                ++i;
            }
        } else if (c == u'\n' || c == u'\t') {
            out.append(c);
        } else if (c.unicode() < 0x20) {
            // Tested before hasMark, which is also true for these: ESC becomes U+241B here, not
            // the letters "ESC".
            out.append(QChar(0x2400 + c.unicode()));
        } else if (c.unicode() == 0x7F) {
            out.append(QChar(0x2421));
        } else if (hasMark(c.unicode())) {
            // No Control Picture for these: the abbreviation the box paints, not the character
            // itself, which a reader would pass over or let reorder what it reads.
            out.append(abbreviation(c.unicode()));
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace control_marks
