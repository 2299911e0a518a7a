// A plain-text label that keeps the newest text in view: when the text is taller than the box,
// the lines that fit at its end are shown. Only that end is ever laid out, so setting a large text
// costs no more than setting a small one.
#pragma once

#include <QFrame>
#include <QString>

class TailLabel : public QFrame {
    Q_OBJECT

public:
    explicit TailLabel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    // The lines the box shows now, top to bottom, as laid out for painting.
    QStringList visibleLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        int y;
    };
    QRect textArea() const;
    QList<Line> layOutTail() const;

    QString text_;
};
