#include "tail_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string_view>

#include "control_marks.h"

namespace {

// Far more than the box can ever show, even in a tiny font, and cheap to lay out.
constexpr qsizetype kTailLimit = 8192;
constexpr int kMargin = 2;

// pictured() turns each control character into its Control Pictures character.
bool isControlPicture(QChar c) {
    const char32_t control = control_marks::fromPicture(c);
    return control != c.unicode() && control_marks::isControl(control);
}

class TailLabelAccessible : public QAccessibleWidget {
public:
    explicit TailLabelAccessible(TailLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Name) {
            return static_cast<TailLabel*>(widget())->accessibleText();
        }
        return QAccessibleWidget::text(which);
    }
};

QAccessibleInterface* tailLabelAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TailLabel") && object->isWidgetType()) {
        return new TailLabelAccessible(static_cast<TailLabel*>(object));
    }
    return nullptr;
}

}  // namespace

TailLabel::TailLabel(QWidget* parent) : QFrame(parent), copyAction_(new QAction(this)) {
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(tailLabelAccessible); });

    copyAction_->setText(QStringLiteral("Copiar"));
    copyAction_->setEnabled(false);
    connect(copyAction_, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(text_); });
    addAction(copyAction_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString TailLabel::controlAbbreviation(char32_t character) {
    return control_marks::abbreviation(character);
}

void TailLabel::setText(const QString& text) {
    text_ = text;
    copyAction_->setEnabled(!text_.isEmpty());
    update();
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void TailLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        update();
    }
    QFrame::changeEvent(event);
}

QRect TailLabel::textArea() const {
    return contentsRect().adjusted(kMargin, kMargin - 1, -kMargin, -kMargin + 1);
}

QStringView TailLabel::tail() const {
    const QFontMetrics metrics(font());
    const int fitting = std::max(1, textArea().height() / std::max(1, metrics.lineSpacing()));

    // Cut the tail at a line break when one is close enough, so that its first paragraph wraps
    // as it would in the whole text; stop once more paragraphs than can show are in hand. CR LF
    // is one break, as displayable() has it.
    qsizetype start = std::max<qsizetype>(0, text_.size() - kTailLimit);
    int breaks = 0;
    for (qsizetype i = text_.size() - 1; i > start; --i) {
        const QChar c = text_.at(i - 1);
        const bool lineBreak = c == u'\n' || (c == u'\r' && text_.at(i) != u'\n');
        if (lineBreak && ++breaks > fitting) {
            start = i;
            break;
        }
    }
    if (start > 0 && start < text_.size() && text_.at(start).isLowSurrogate()) {
        ++start;
    }
    return QStringView(text_).mid(start);
}

QString TailLabel::accessibleText() const {
    return control_marks::pictured(tail());
}

QList<TailLabel::Line> TailLabel::layOutTail() const {
    const QRect area = textArea();
    const QFontMetrics metrics(font());
    const QFontMetricsF metricsF(font());
    const int lineHeight = std::max(1, metrics.lineSpacing());
    const int fitting = std::max(1, area.height() / lineHeight);

    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QList<Line> lines;
    for (const QString& paragraph : accessibleText().split(u'\n')) {
        // Each control picture takes the width of its abbreviation's box, so that wrapping and
        // the positions below account for the box instead of the font's missing-glyph box.
        QList<QTextLayout::FormatRange> marks;
        for (qsizetype i = 0; i < paragraph.size(); ++i) {
            if (!isControlPicture(paragraph.at(i))) {
                continue;
            }
            QTextCharFormat format;
            format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            format.setFontLetterSpacing(
                control_marks::width(control_marks::fromPicture(paragraph.at(i)), font()) -
                metricsF.horizontalAdvance(paragraph.at(i)));
            marks.append({static_cast<int>(i), 1, format});
        }
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.setFormats(marks);
        layout.beginLayout();
        const auto before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(area.width());
            const int start = line.textStart();
            const int end = start + line.textLength();
            Line shown{paragraph.mid(start, line.textLength()), 0, {}};
            int runStart = start;
            auto addRun = [&](int from, int to, bool mark) {
                if (from >= to) {
                    return;
                }
                const qreal left = std::min(line.cursorToX(from), line.cursorToX(to));
                const qreal right = std::max(line.cursorToX(from), line.cursorToX(to));
                shown.runs.append({left, paragraph.mid(from, to - from), right - left, mark});
            };
            for (int i = start; i < end; ++i) {
                if (isControlPicture(paragraph.at(i))) {
                    addRun(runStart, i, false);
                    addRun(i, i + 1, true);
                    runStart = i + 1;
                }
            }
            addRun(runStart, end, false);
            lines.append(shown);
        }
        layout.endLayout();
        if (lines.size() == before) {
            lines.append({QString(), 0, {}});  // an empty line still takes its place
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
    painter.setClipRect(contentsRect());
    const QColor ink = palette().color(QPalette::WindowText);
    const QRect area = textArea();
    const QFontMetrics metrics(font());
    for (const Line& line : layOutTail()) {
        const int baseline = line.y + metrics.ascent();
        for (const Run& run : line.runs) {
            const qreal x = area.left() + run.x;
            if (!run.mark) {
                painter.setFont(font());
                painter.setPen(ink);
                painter.drawText(QPointF(x, baseline), run.text);
                continue;
            }
            control_marks::paint(painter, QRectF(x, line.y, run.width, metrics.height()),
                                 control_marks::fromPicture(run.text.at(0)), font(), ink);
        }
    }
}
