#include "tail_label.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <string_view>

#include "text_decoder.h"

namespace {

// Far more than the box can ever show, even in a tiny font, and cheap to lay out.
constexpr qsizetype kTailLimit = 8192;
constexpr int kMargin = 2;

}  // namespace

TailLabel::TailLabel(QWidget* parent) : QFrame(parent) {}

void TailLabel::setText(const QString& text) {
    text_ = text;
    update();
}

QRect TailLabel::textArea() const {
    return contentsRect().adjusted(kMargin, kMargin - 1, -kMargin, -kMargin + 1);
}

QList<TailLabel::Line> TailLabel::layOutTail() const {
    const QRect area = textArea();
    const QFontMetrics metrics(font());
    const int lineHeight = std::max(1, metrics.lineSpacing());
    const int fitting = std::max(1, area.height() / lineHeight);

    // Cut the tail at a line break when one is close enough, so that its first paragraph wraps
    // as it would in the whole text; stop once more paragraphs than can show are in hand.
    qsizetype start = std::max<qsizetype>(0, text_.size() - kTailLimit);
    int breaks = 0;
    for (qsizetype i = text_.size() - 1; i > start; --i) {
        const QChar c = text_.at(i - 1);
        if ((c == u'\n' || c == u'\r') && ++breaks > fitting) {
            start = i;
            break;
        }
    }
    if (start > 0 && start < text_.size() && text_.at(start).isLowSurrogate()) {
        ++start;
    }
    const QStringView tail = QStringView(text_).mid(start);
    const std::u16string shown = terminal::displayable(std::u16string_view(
        reinterpret_cast<const char16_t*>(tail.utf16()), static_cast<std::size_t>(tail.size())));

    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QList<Line> lines;
    const QString all = QString::fromUtf16(shown.data(), static_cast<qsizetype>(shown.size()));
    for (const QString& paragraph : all.split(u'\n')) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        const auto before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(area.width());
            lines.append({paragraph.mid(line.textStart(), line.textLength()), 0});
        }
        layout.endLayout();
        if (lines.size() == before) {
            lines.append({QString(), 0});  // an empty line still takes its place
        }
    }
    if (lines.size() > fitting) {
        lines.erase(lines.begin(), lines.end() - fitting);
    }
    int y = area.top();
    for (Line& line : lines) {
        line.y = y;
        y += lineHeight;
    }
    return lines;
}

QStringList TailLabel::visibleLines() const {
    QStringList result;
    if (text_.isEmpty()) {
        return result;
    }
    for (const Line& line : layOutTail()) {
        result.append(line.text);
    }
    return result;
}

void TailLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (text_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = textArea();
    const QFontMetrics metrics(font());
    for (const Line& line : layOutTail()) {
        painter.drawText(area.left(), line.y + metrics.ascent(), line.text);
    }
}
