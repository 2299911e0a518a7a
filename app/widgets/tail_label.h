// A plain-text label that keeps the newest text in view: when the text is taller than the box,
// the lines that fit at its end are shown. Only that end is ever laid out, so setting a large text
// costs no more than setting a small one. Control characters show as their abbreviations in a
// small box (NUL, ESC, DEL...), a right click offers to copy the text, and screen readers read it
// as a static text.
#pragma once

#include <QFrame>
#include <QString>

class QAction;

class TailLabel : public QFrame {
    Q_OBJECT

public:
    explicit TailLabel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    // The lines the box shows now, top to bottom, as laid out for painting. A control character
    // stands as its Control Pictures character (U+2400 for NUL...), painted as its abbreviation.
    QStringList visibleLines() const;

    // The end of the text as the box shows it, for screen readers.
    QString accessibleText() const;

    // The abbreviation painted for a control character: "NUL", "ESC", "DEL"...; empty for others.
    static QString controlAbbreviation(char32_t character);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Run {
        qreal x;
        QString text;  // a Control Pictures character alone when `mark` is set
        qreal width;
        bool mark;
    };
    struct Line {
        QString text;
        int y;
        QList<Run> runs;
    };
    QRect textArea() const;
    QStringView tail() const;
    QList<Line> layOutTail() const;

    QString text_;
    QAction* copyAction_;
};
