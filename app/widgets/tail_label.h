// A plain-text label that keeps the newest text in view: when the text is taller than the box,
// the lines that fit at its end are shown. Only that end is ever laid out, so setting a large text
// costs no more than setting a small one. Control characters show as their abbreviations in a
// small box (NUL, ESC, DEL...), a right click offers to copy the text or the bytes it came from in
// hexadecimal, and screen readers read it as a static text.
#pragma once

#include <QByteArray>
#include <QFrame>
#include <QList>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class QAction;
class MarkedLine;

class TailLabel : public QFrame {
    Q_OBJECT

public:
    explicit TailLabel(QWidget* parent = nullptr);
    ~TailLabel() override;

    QString text() const { return text_; }
    // Shows `text`; «Copiar como hexadecimal» has nothing to copy.
    void setText(const QString& text);
    // Shows `text`, decoded from `bytes`, which «Copiar como hexadecimal» copies.
    void setText(const QString& text, const QByteArray& bytes);
    QByteArray rawBytes() const { return bytes_; }

    // The lines the box shows now, top to bottom, as laid out for painting. A character painted
    // as a mark stands as its Control Pictures character (U+2400 for NUL...) where it has one,
    // as its abbreviation ("CSI", "RLO"...) where it has none.
    QStringList visibleLines() const;

    // Where the character at `index` of text() is painted, in the label's coordinates: the room
    // its glyph or its mark takes on its line. Empty for a character that is not in view and
    // for a line break.
    QRectF characterRect(qsizetype index) const;

    // The text the box shows, from its first line in view to the end, for screen readers.
    QString accessibleText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        qsizetype start;  // in text_
        std::shared_ptr<const MarkedLine> layout;
        int y;
    };
    QRect textArea() const;
    QStringView tail() const;
    const QList<Line>& lines() const;

    QString text_;
    QByteArray bytes_;
    QAction* copyAction_;
    QAction* copyHexAction_;
    // Laid out when first needed after the text, the font or the room for it changed.
    mutable std::optional<QList<Line>> lines_;
    mutable QRect linesArea_;
};
