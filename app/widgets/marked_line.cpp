#include "marked_line.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "control_marks.h"

namespace {

// The toolkit's own distance between tab stops, in pixels.
constexpr qreal kTabDistance = 80;

bool isRightToLeft(QChar c) {
    const QChar::Direction direction = c.direction();
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
}

bool isCombining(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

}  // namespace

struct MarkedLine::Piece {
    enum class Kind { Text, Tab, Mark, Preedit };
    Piece(Kind kind_, qsizetype start_, qsizetype end_, qreal x_ = 0, qreal width_ = 0)
        : kind(kind_), start(start_), end(end_), x(x_), width(width_) {}

    Kind kind;
    qsizetype start;  // in the text; a preedit is at its position, with start == end
    qsizetype end;
    qreal x = 0;
    qreal width = 0;
    std::unique_ptr<QTextLayout> layout;  // text and preedit
    int offset = 0;  // where the piece's first character is in the layout's own text

    bool contains(qsizetype position) const { return position >= start && position < end; }
    QTextLine line() const { return layout->lineAt(0); }
};

MarkedLine::MarkedLine(const QString& text, const QFont& font, Tabs tabs)
    : MarkedLine(text, font, tabs, -1, QString()) {}

MarkedLine::MarkedLine(const QString& text, const QFont& font, Tabs tabs, qsizetype preeditAt,
                       const QString& preedit)
    : text_(text), font_(font), tabs_(tabs), preeditAt_(preedit.isEmpty() ? -1 : preeditAt) {
    layOut(preedit);
}

MarkedLine::~MarkedLine() = default;
MarkedLine::MarkedLine(MarkedLine&&) noexcept = default;
MarkedLine& MarkedLine::operator=(MarkedLine&&) noexcept = default;

void MarkedLine::layOut(const QString& preedit) {
    const qreal tabDistance = kTabDistance;
    qreal pen = 0;
    auto shape = [&](Piece::Kind kind, qsizetype start, qsizetype end, const QString& text) {
        auto piece = std::make_unique<Piece>(kind, start, end);
        // Right-to-left letters are kept in the order they came, as on a terminal; an accent
        // with no letter before it in the run sits on a dotted circle, as fonts show it alone.
        QString shown;
        if (std::any_of(text.begin(), text.end(), isRightToLeft)) {
            shown.append(QChar(0x202D));  // LEFT-TO-RIGHT OVERRIDE
        }
        if (isCombining(text.at(0))) {
            shown.append(QChar(0x25CC));
        }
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
        piece->layout->createLine();
        piece->layout->endLayout();
        piece->x = pen;
        piece->width = piece->line().cursorToX(static_cast<int>(shown.size()));
        pen += piece->width;
        pieces_.push_back(std::move(piece));
    };
    auto addPreedit = [&](qsizetype at) {
        if (at == preeditAt_) {
            shape(Piece::Kind::Preedit, at, at, preedit);
        }
    };

    const qsizetype size = text_.size();
    for (qsizetype i = 0; i < size;) {
        addPreedit(i);
        const QChar c = text_.at(i);
        if (c == u'\t' && tabs_ == Tabs::ToStops) {
            const qreal stop = (std::floor(pen / tabDistance) + 1) * tabDistance;
            pieces_.push_back(std::make_unique<Piece>(Piece::Kind::Tab, i, i + 1, pen, stop - pen));
            pen = stop;
            ++i;
        } else if (control_marks::hasMark(c.unicode())) {
            // On whole pixels, so that every mark's box is drawn the same crisp way.
            const qreal x = std::ceil(pen);
            const qreal width = std::ceil(control_marks::width(c.unicode(), font_));
            pieces_.push_back(std::make_unique<Piece>(Piece::Kind::Mark, i, i + 1, x, width));
            pen = x + width;
            ++i;
        } else {
            qsizetype end = i + 1;
            while (end < size && end != preeditAt_ &&
                   !control_marks::hasMark(text_.at(end).unicode()) &&
                   !(text_.at(end) == u'\t' && tabs_ == Tabs::ToStops)) {
                ++end;
            }
            shape(Piece::Kind::Text, i, end, text_.mid(i, end - i));
            i = end;
        }
    }
    addPreedit(size);
    width_ = pen;
}

const MarkedLine::Piece* MarkedLine::pieceAt(qsizetype position) const {
    const auto found = std::find_if(pieces_.begin(), pieces_.end(),
                                    [&](const auto& piece) { return piece->contains(position); });
    return found == pieces_.end() ? nullptr : found->get();
}

qreal MarkedLine::runX(const Piece& piece, qsizetype position) const {
    if (position <= piece.start) {
        return piece.x;
    }
    return piece.x +
           piece.line().cursorToX(piece.offset + static_cast<int>(position - piece.start));
}

qreal MarkedLine::cursorToX(qsizetype position) const {
    for (const auto& piece : pieces_) {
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
        if (x >= piece->x + piece->width && piece != pieces_.back()) {
            continue;
        }
        switch (piece->kind) {
            case Piece::Kind::Preedit:
                return piece->start;
            case Piece::Kind::Text: {
                const int at =
                    piece->line().xToCursor(x - piece->x, QTextLine::CursorBetweenCharacters);
                return std::clamp<qsizetype>(piece->start + at - piece->offset, piece->start,
                                             piece->end);
            }
            case Piece::Kind::Tab:
            case Piece::Kind::Mark:
                return x < piece->x + piece->width / 2 ? piece->start : piece->end;
        }
    }
    return text_.size();
}

qsizetype MarkedLine::nextCursorPosition(qsizetype position) const {
    if (position >= text_.size()) {
        return text_.size();
    }
    const Piece* piece = pieceAt(position);
    if (piece == nullptr || piece->kind != Piece::Kind::Text) {
        return position + 1;
    }
    const int next = piece->layout->nextCursorPosition(piece->offset +
                                                       static_cast<int>(position - piece->start));
    return std::clamp<qsizetype>(piece->start + next - piece->offset, position + 1, piece->end);
}

qsizetype MarkedLine::previousCursorPosition(qsizetype position) const {
    if (position <= 0) {
        return 0;
    }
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
    const qsizetype start = previousCursorPosition(index + 1);
    const qsizetype end = nextCursorPosition(start);
    const qreal left = runX(*piece, start);
    const qreal right = runX(*piece, end);
    return {std::min(left, right), 0, std::abs(right - left), height};
}

void MarkedLine::draw(QPainter& painter, QPointF topLeft, const Selection* selection,
                      const QRectF& clip) const {
    const QFontMetrics metrics(font_);
    const QColor ink = painter.pen().color();
    for (const auto& piece : pieces_) {
        const QRectF slot(topLeft.x() + piece->x, topLeft.y(), piece->width, metrics.height());
        if (!clip.isNull() && !clip.intersects(slot)) {
            continue;
        }
        if (piece->layout) {
            // Every run on the font's baseline, however tall a fallback font makes it.
            const QTextLine line = piece->line();
            const QPointF origin(slot.left(),
                                 topLeft.y() - (qRound(line.ascent()) - metrics.ascent()));
            QList<QTextLayout::FormatRange> selected;
            if (selection != nullptr && piece->kind == Piece::Kind::Text) {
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
        if (at(*piece) >= 0 && (chosen == nullptr || piece->kind == Piece::Kind::Preedit)) {
            chosen = piece.get();
        }
    }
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
