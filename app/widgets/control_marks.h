// The marks both text boxes draw for control characters: the character's abbreviation (NUL, ESC,
// DEL...) in a small box, so that a character with no glyph of its own is still seen and told
// apart from the others. Written once here, so the send box and the receive box show a control
// character the same way.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringView>
#include <array>
#include <utility>
#include <vector>

class QColor;
class QPainter;
class QRectF;

namespace control_marks {

// The abbreviation painted for a control character: "NUL", "ESC", "DEL", "CSI"...; for the
// invisible characters that would reorder or break the line ("RLO", "LRM", "LSEP"...) and the
// object replacement character ("OBJ"); empty for every other character.
QString abbreviation(char32_t character);

// Whether `character` is drawn as a mark: whether it has an abbreviation.
bool hasMark(char32_t character);

// The smaller font the abbreviation is written in, for text in `font`.
QFont markFont(const QFont& font);

// The room a mark takes on the line, with the gaps to its neighbours, for text in `font`.
qreal width(char32_t character, const QFont& font);

// The same rooms for many marks in one font: the small font is measured once, and each
// character's abbreviation once, so that a line of nothing but marks is laid out quickly.
class Widths {
public:
    explicit Widths(const QFont& font);
    qreal of(char32_t character);

private:
    QFontMetricsF metrics_;
    // By character below U+00A0, not yet measured while negative; in a short list above it.
    std::array<qreal, 0xA0> low_;
    std::vector<std::pair<char32_t, qreal>> high_;
};

// Paints the mark of `character` in `slot`: `width()` wide, and as tall as a line of `font`.
void paint(QPainter& painter, const QRectF& slot, char32_t character, const QFont& font,
           const QColor& ink);

// The text as the receive box shows it and a screen reader reads it: each line break (CR, LF or
// CR LF) one LF, TAB as itself, every other C0 control and DEL its Control Pictures character
// (U+2400 for NUL... U+2421 for DEL), and every other character drawn as a mark (C1 controls,
// bidi controls, separators...) its abbreviation ("CSI", "RLO"...).
QString pictured(QStringView text);

}  // namespace control_marks
