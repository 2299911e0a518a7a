/*
 * Lays out a single line that mixes ordinary text, tabs, boxed marks, invisible characters and
 * text still being composed, and keeps it running left to right whatever the script. The
 * constructor cuts the text into pieces, each with its own x and width, and the other methods find
 * the piece concerned and convert between text positions and pixels through it. Positions are
 * UTF-16 indexes into the text; the composed text takes room on the line but has no positions of
 * its own.
 */
#include "marked_line.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "control_marks.h"

namespace {

// The toolkit's own distance between tab stops, in pixels.
constexpr qreal kTabDistance = 80;

bool hasRightToLeft(QStringView text) {
    // Judged by whole code points: half of a surrogate pair says nothing of the direction of a
    // letter beyond U+FFFF.
    const QList<uint> characters = text.toUcs4();
    return std::any_of(characters.begin(), characters.end(), [](uint c) {
        const QChar::Direction direction = QChar::direction(c);
        return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
    });
}

// Format characters that belong to the letters around them, not ending a cluster: the joiners,
// and the signs written before a number in Arabic and Syriac.
bool joinsLetters(QChar c) {
    // These have the category that kindOf would hide. Hiding U+200D would split an emoji sequence
    // into separate runs, each shaped without the other.
    const char16_t u = c.unicode();
    return u == 0x200C || u == 0x200D || (u >= 0x0600 && u <= 0x0605) || u == 0x06DD ||
           u == 0x070F || u == 0x08E2;
}

bool isCombining(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

}  // namespace

// A stretch of the line handled in one way. Pieces are stored in text order, and together they
// hold each text position exactly once, apart from a preedit, which holds none.
struct MarkedLine::Piece {
    // Hidden: a character that takes no room and ends a cluster (soft hyphen, zero-width space,
    // byte order mark...), kept out of the runs so that what follows it starts afresh.
    enum class Kind { Text, Tab, Mark, Hidden, Preedit };
    Piece(Kind kind_, qsizetype start_, qsizetype end_, qreal x_ = 0, qreal width_ = 0)
        : kind(kind_), start(start_), end(end_), x(x_), width(width_) {}

    Kind kind;
    qsizetype start;  // in the text; a preedit is at its position, with start == end
    qsizetype end;
    qreal x = 0;
    qreal width = 0;
    std::unique_ptr<QTextLayout> layout;  // text and preedit
    int offset = 0;  // where the piece's first character is in the layout's own text
    // x of each position in the run from its start, never going back: the toolkit's own
    // positions can, inside odd clusters of accents and joiners.
    std::vector<qreal> xs;

    // The end is excluded, so a preedit contains no position and pieceAt does not return one.
    bool contains(qsizetype position) const { return position >= start && position < end; }
    // Valid just for text and preedit; the other kinds have no layout.
    QTextLine line() const { return layout->lineAt(0); }
};

MarkedLine::MarkedLine(const QString& text, const QFont& font, Tabs tabs)
    : MarkedLine(text, font, tabs, -1, QString()) {}

// An empty preedit turns its position into -1, which matches no index, so no piece is made for it.
MarkedLine::MarkedLine(const QString& text, const QFont& font, Tabs tabs, qsizetype preeditAt,
                       const QString& preedit)
    : text_(text), font_(font), tabs_(tabs), preeditAt_(preedit.isEmpty() ? -1 : preeditAt) {
    layOut(preedit);
}

// Defaulted here because destroying the pieces needs the complete Piece type.
MarkedLine::~MarkedLine() = default;
MarkedLine::MarkedLine(MarkedLine&&) noexcept = default;
MarkedLine& MarkedLine::operator=(MarkedLine&&) noexcept = default;

void MarkedLine::layOut(const QString& preedit) {
    // The right edge of what has been placed so far; at the end it is the width of the line.
    qreal pen = 0;
    // Shapes one run, places it at the pen and moves the pen past it. The text must not be empty,
    // since its first character is examined.
    auto shape = [&](Piece::Kind kind, qsizetype start, qsizetype end, const QString& text) {
        auto piece = std::make_unique<Piece>(kind, start, end);
        // A right-to-left letter is drawn as it is, not mirrored into another place; an accent
        // with no letter before it in the run sits on a dotted circle, as fonts show it alone.
        QString shown;
        if (hasRightToLeft(text)) {
            shown.append(QChar(0x202D));  // LEFT-TO-RIGHT OVERRIDE
        }
        if (isCombining(text.at(0))) {
            shown.append(QChar(0x25CC));
        }
        // Characters put in front shift the layout's positions. A lone accent is laid out after
        // U+25CC, so its offset is 1 and position k of the run is k + 1 in the layout.
        piece->offset = static_cast<int>(shown.size());
        shown.append(text);
        piece->layout = std::make_unique<QTextLayout>(shown, font_);
        QTextOption option = piece->layout->textOption();
        option.setTextDirection(Qt::LeftToRight);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        piece->layout->setTextOption(option);
        piece->layout->setCacheEnabled(true);
        if (kind == Piece::Kind::Preedit) {
            QTextCharFormat underlined;
            underlined.setFontUnderline(true);
            piece->layout->setFormats({{0, static_cast<int>(shown.size()), underlined}});
        }
        piece->layout->beginLayout();
        // No width is set, so the run stays on one line however long it is; line() relies on that.
        piece->layout->createLine();
        piece->layout->endLayout();
        const QTextLine line = piece->line();
        // One entry more than there are characters, for the position after the last. The first
        // stays 0, so the room of a dotted circle goes to the first character. Toolkit positions
        // 0, 7, 6, 14 are stored as 0, 7, 7, 14.
        piece->xs.assign(static_cast<std::size_t>(text.size()) + 1, 0);
        for (qsizetype k = 1; k <= text.size(); ++k) {
            piece->xs[static_cast<std::size_t>(k)] =
                std::max(piece->xs[static_cast<std::size_t>(k - 1)],
                         line.cursorToX(piece->offset + static_cast<int>(k)));
        }
        piece->x = pen;
        piece->width = piece->xs.back();
        pen += piece->width;
        pieces_.push_back(std::move(piece));
    };
    auto addPreedit = [&](qsizetype at) {
        if (at == preeditAt_) {
            shape(Piece::Kind::Preedit, at, at, preedit);
        }
    };

    auto kindOf = [this](QChar c) {
        // The order of the tests matters. TAB also has a mark, which it gets when tabs do not go
        // to stops, and bidi controls such as U+202E are format characters that would be hidden if
        // the mark were not looked up first.
        if (c == u'\t' && tabs_ == Tabs::ToStops) {
            return Piece::Kind::Tab;
        }
        if (control_marks::hasMark(c.unicode())) {
            return Piece::Kind::Mark;
        }
        if (c.category() == QChar::Other_Format && !joinsLetters(c)) {
            return Piece::Kind::Hidden;
        }
        return Piece::Kind::Text;
    };

    // Measured when the first mark comes: a line without marks needs no small font.
    std::optional<control_marks::Widths> markWidths;
    const qsizetype size = text_.size();
    for (qsizetype i = 0; i < size;) {
        // Placed before the character at the same position. Positions are checked just where a
        // piece starts, which is why a text run below must stop at the preedit.
        addPreedit(i);
        const QChar c = text_.at(i);
        const Piece::Kind kind = kindOf(c);
        if (kind == Piece::Kind::Hidden) {
            // No room, but still a piece, so that its text position can be found.
            pieces_.push_back(std::make_unique<Piece>(kind, i, i + 1, pen, 0));
            ++i;
        } else if (kind == Piece::Kind::Tab) {
            // The next stop strictly after the pen: 95 goes to 160, and 80 goes to 160 too, so a
            // tab has some width even when it starts on a stop.
            const qreal stop = (std::floor(pen / kTabDistance) + 1) * kTabDistance;
            pieces_.push_back(std::make_unique<Piece>(Piece::Kind::Tab, i, i + 1, pen, stop - pen));
            pen = stop;
            ++i;
        } else if (kind == Piece::Kind::Mark) {
            // On whole pixels, so that every mark's box is drawn the same crisp way.
            const qreal x = std::ceil(pen);
            if (!markWidths) {
                markWidths.emplace(font_);
            }
            // With the pen at 10.3 and a measured width of 22.4, the mark starts at 11, is 23 wide
            // and leaves the pen at 34. The 0.7 before it belongs to no piece.
            const qreal width = std::ceil(markWidths->of(c.unicode()));
            pieces_.push_back(std::make_unique<Piece>(Piece::Kind::Mark, i, i + 1, x, width));
            pen = x + width;
            ++i;
        } else {
            qsizetype end = i + 1;
            while (end < size && end != preeditAt_ && kindOf(text_.at(end)) == Piece::Kind::Text) {
                ++end;
            }
            // A cluster with letters written right to left is shaped on its own, shown where it
            // came: joined in that order, such letters would read as other words. The rest is
            // shaped in runs.
            const QString run = text_.mid(i, end - i);
            QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, run);
            qsizetype runStart = 0;
            // toNextBoundary gives -1 once the run is used up, which ends the loop.
            for (qsizetype from = 0, to = clusters.toNextBoundary(); to > 0;
                 from = to, to = clusters.toNextBoundary()) {
                const QStringView cluster = QStringView(run).mid(from, to - from);
                if (hasRightToLeft(cluster)) {
                    // What was gathered before this cluster is shaped first, to keep pieces in
                    // text order. "ab", two Hebrew letters and "c" become four pieces: "ab", each
                    // letter alone, and "c".
                    if (runStart < from) {
                        shape(Piece::Kind::Text, i + runStart, i + from,
                              run.mid(runStart, from - runStart));
                    }
                    shape(Piece::Kind::Text, i + from, i + to, cluster.toString());
                    runStart = to;
                }
            }
            if (runStart < run.size()) {
                shape(Piece::Kind::Text, i + runStart, end, run.mid(runStart));
            }
            i = end;
        }
    }
    // The loop stops short of the end, so a preedit there, or in an empty text, is added now.
    addPreedit(size);
    width_ = pen;
}

// Null for a position outside the text, including the one just after its last character.
const MarkedLine::Piece* MarkedLine::pieceAt(qsizetype position) const {
    const auto found = std::find_if(pieces_.begin(), pieces_.end(),
                                    [&](const auto& piece) { return piece->contains(position); });
    return found == pieces_.end() ? nullptr : found->get();
}

qreal MarkedLine::runX(const Piece& piece, qsizetype position) const {
    // The piece's end is allowed too and gives its right edge, which characterRect needs for the
    // last cluster of a run.
    const auto at = std::clamp<qsizetype>(position - piece.start, 0, piece.end - piece.start);
    return piece.x + piece.xs[static_cast<std::size_t>(at)];
}

qreal MarkedLine::cursorToX(qsizetype position) const {
    for (const auto& piece : pieces_) {
        // A preedit comes before the piece that holds the same position, so the answer is its left
        // edge, not the place after it.
        if (piece->kind == Piece::Kind::Preedit && piece->start == position) {
            return piece->x;
        }
        if (piece->contains(position)) {
            return piece->kind == Piece::Kind::Text ? runX(*piece, position) : piece->x;
        }
    }
    return width_;
}

qsizetype MarkedLine::xToCursor(qreal x) const {
    for (const auto& piece : pieces_) {
        // The last piece also takes every x beyond the line. An x in the small gap before a mark
        // is left of the mark's middle and so gives the position before it.
        if (x >= piece->x + piece->width && piece != pieces_.back()) {
            continue;
        }
        switch (piece->kind) {
            case Piece::Kind::Preedit:
            case Piece::Kind::Hidden:
                return piece->start;
            case Piece::Kind::Text: {
                const int at =
                    piece->line().xToCursor(x - piece->x, QTextLine::CursorBetweenCharacters);
                // Takes off the characters put in front. A click on the left of a dotted circle
                // gives layout position 0, one before the run, and the clamp brings it back to the
                // start.
                return std::clamp<qsizetype>(piece->start + at - piece->offset, piece->start,
                                             piece->end);
            }
            case Piece::Kind::Tab:
            case Piece::Kind::Mark:
                // The nearer side wins: in a tab from 0 to 80, 39 gives the position before it and
                // 40 the one after.
                return x < piece->x + piece->width / 2 ? piece->start : piece->end;
        }
    }
    // Reached when there are no pieces, that is, for an empty line.
    return text_.size();
}

qsizetype MarkedLine::nextCursorPosition(qsizetype position) const {
    if (position >= text_.size()) {
        return text_.size();
    }
    const Piece* piece = pieceAt(position);
    if (piece == nullptr || piece->kind != Piece::Kind::Text) {
        // Tabs, marks and hidden characters are one unit each, so they are passed in one step.
        return position + 1;
    }
    const int next = piece->layout->nextCursorPosition(piece->offset +
                                                       static_cast<int>(position - piece->start));
    // At least one step forward, so that a caller's loop ends, and no further than the run, since
    // the layout knows nothing of the next piece.
    return std::clamp<qsizetype>(piece->start + next - piece->offset, position + 1, piece->end);
}

qsizetype MarkedLine::previousCursorPosition(qsizetype position) const {
    if (position <= 0) {
        return 0;
    }
    // Looked up by the character before the cursor: at the boundary of two pieces, the position
    // itself belongs to the later one.
    const Piece* piece = pieceAt(position - 1);
    if (piece == nullptr || piece->kind != Piece::Kind::Text) {
        return position - 1;
    }
    const int previous = piece->layout->previousCursorPosition(
        piece->offset + static_cast<int>(position - piece->start));
    return std::clamp<qsizetype>(piece->start + previous - piece->offset, piece->start,
                                 position - 1);
}

QRectF MarkedLine::characterRect(qsizetype index) const {
    const Piece* piece = pieceAt(index);
    if (piece == nullptr) {
        return {};
    }
    const qreal height = QFontMetrics(font_).height();
    if (piece->kind != Piece::Kind::Text) {
        return {piece->x, 0, piece->width, height};
    }
    // One step past the character and back finds the start of its cluster. With an "e" at 4 and
    // its accent at 5, both indexes give the range 4 to 6 and so the same rectangle.
    const qsizetype start = previousCursorPosition(index + 1);
    const qsizetype end = nextCursorPosition(start);
    const qreal left = runX(*piece, start);
    const qreal right = runX(*piece, end);
    return {std::min(left, right), 0, std::abs(right - left), height};
}

void MarkedLine::draw(QPainter& painter, QPointF topLeft, const Selection* selection,
                      const QRectF& clip) const {
    const QFontMetrics metrics(font_);
    // Marks are handed their colour, while text runs take it from the painter's pen.
    const QColor ink = painter.pen().color();
    for (const auto& piece : pieces_) {
        const QRectF slot(topLeft.x() + piece->x, topLeft.y(), piece->width, metrics.height());
        // A null clip means that the whole line is drawn.
        if (!clip.isNull() && !clip.intersects(slot)) {
            continue;
        }
        if (piece->layout) {
            // Every run on the font's baseline, however tall a fallback font makes it.
            const QTextLine line = piece->line();
            // If a fallback font has ascent 18 and the line's font 14, the run starts 4 higher and
            // its baseline still falls 14 below the top.
            const QPointF origin(slot.left(),
                                 topLeft.y() - (qRound(line.ascent()) - metrics.ascent()));
            QList<QTextLayout::FormatRange> selected;
            if (selection != nullptr && piece->kind == Piece::Kind::Text) {
                // The part of the selection inside this piece, moved to layout positions.
                // Selection 3 to 9 over a piece from 5 to 12 with offset 1 gives start 1 and
                // length 4.
                const qsizetype from = std::max(selection->start, piece->start);
                const qsizetype to = std::min(selection->end, piece->end);
                if (from < to) {
                    QTextLayout::FormatRange range;
                    range.start = piece->offset + static_cast<int>(from - piece->start);
                    range.length = static_cast<int>(to - from);
                    range.format.setBackground(selection->background);
                    range.format.setForeground(selection->text);
                    selected.append(range);
                }
            }
            piece->layout->draw(&painter, origin, selected, clip);
            continue;
        }
        // These pieces hold one character each, so testing their start is enough.
        const bool inSelection = selection != nullptr && piece->start >= selection->start &&
                                 piece->start < selection->end;
        if (inSelection) {
            painter.fillRect(slot, selection->background);
        }
        if (piece->kind == Piece::Kind::Mark) {
            control_marks::paint(painter, slot, text_.at(piece->start).unicode(), font_,
                                 inSelection ? selection->text.color() : ink);
        }
    }
}

void MarkedLine::drawCursor(QPainter& painter, QPointF topLeft, qsizetype position,
                            int width) const {
    const QFontMetrics metrics(font_);
    // The cursor's position in the piece's own layout, or -1 if the piece cannot show it. The
    // start of a run gives 0, not the offset, so the cursor stands before a dotted circle.
    auto at = [&](const Piece& piece) {
        if (piece.kind == Piece::Kind::Preedit) {
            return piece.start == position ? piece.line().textLength() : -1;
        }
        if (piece.kind != Piece::Kind::Text || position < piece.start || position > piece.end) {
            return -1;
        }
        return position == piece.start ? 0
                                       : piece.offset + static_cast<int>(position - piece.start);
    };
    // After what is being composed; otherwise the toolkit's own cursor where there is text to
    // draw it in.
    const Piece* chosen = nullptr;
    for (const auto& piece : pieces_) {
        // Where two runs meet, the first is kept and the cursor stands at its end; a preedit
        // replaces either.
        if (at(*piece) >= 0 && (chosen == nullptr || piece->kind == Piece::Kind::Preedit)) {
            chosen = piece.get();
        }
    }
    // No text touches the position, as between two marks or on an empty line, so a plain bar is
    // drawn.
    if (chosen == nullptr) {
        painter.fillRect(
            QRectF(topLeft.x() + cursorToX(position), topLeft.y(), width, metrics.height()),
            painter.pen().brush());
        return;
    }
    const QTextLine line = chosen->line();
    const QPointF origin(topLeft.x() + chosen->x,
                         topLeft.y() - (qRound(line.ascent()) - metrics.ascent()));
    chosen->layout->drawCursor(&painter, origin, at(*chosen), width);
}
