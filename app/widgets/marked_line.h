// One line of text laid out with one pen: runs of text, tabs and control marks take their places
// one after the other, left to right in the order the characters come, so nothing is painted
// out of order or over something else, whatever the mix. Right-to-left text is shown in the
// order it came too, as a terminal shows it. Runs of plain text are shaped as a whole, so they
// look exactly as the toolkit's own text does.
#pragma once

#include <QBrush>
#include <QFont>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

class MarkedLine {
public:
    // The receive box moves to the next tab stop at a TAB; the send box shows the TAB's mark,
    // so that a tab is not taken for spaces.
    enum class Tabs { ToStops, AsMarks };

    MarkedLine(const QString& text, const QFont& font, Tabs tabs);
    // With what an input method is composing shown at `preeditAt`, before the character there.
    MarkedLine(const QString& text, const QFont& font, Tabs tabs, qsizetype preeditAt,
               const QString& preedit);
    ~MarkedLine();
    MarkedLine(MarkedLine&&) noexcept;
    MarkedLine& operator=(MarkedLine&&) noexcept;

    const QString& text() const { return text_; }
    // Where the pen ends: the width of the whole line.
    qreal width() const { return width_; }

    // Positions are between characters, 0 to text().size(); x is from the line's left edge.
    qreal cursorToX(qsizetype position) const;
    // The position between characters nearest to `x`.
    qsizetype xToCursor(qreal x) const;
    // The next and previous positions a cursor can take: a control character is one step.
    qsizetype nextCursorPosition(qsizetype position) const;
    qsizetype previousCursorPosition(qsizetype position) const;

    // The room the character at `index` takes, as painted: from the line's top-left corner, as
    // tall as the font's line. Every character of a cluster (a letter and its accents, a sign
    // made of two code units) has the cluster's room.
    QRectF characterRect(qsizetype index) const;

    struct Selection {
        qsizetype start;
        qsizetype end;
        QBrush background;
        QBrush text;
    };
    // Paints the line with its top-left corner at `topLeft`, the text and the marks in the
    // painter's pen; with `selection`, that stretch on its background.
    void draw(QPainter& painter, QPointF topLeft, const Selection* selection = nullptr,
              const QRectF& clip = QRectF()) const;
    // A text cursor at `position`, after the text being composed when it is there.
    void drawCursor(QPainter& painter, QPointF topLeft, qsizetype position, int width) const;

private:
    struct Piece;
    void layOut(const QString& preedit);
    const Piece* pieceAt(qsizetype position) const;
    qreal runX(const Piece& piece, qsizetype position) const;

    QString text_;
    QFont font_;
    Tabs tabs_;
    qsizetype preeditAt_;
    std::vector<std::unique_ptr<Piece>> pieces_;
    qreal width_ = 0;
};
