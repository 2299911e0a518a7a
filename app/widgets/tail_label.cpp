#include "tail_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "control_marks.h"
#include "marked_line.h"

namespace {

// Far more than the box can ever show, even in a tiny font, and cheap to lay out.
constexpr qsizetype kTailLimit = 8192;
constexpr int kMargin = 2;

// Characters laid out at once while looking for the end of a wrapped line: far more than a line
// of the box holds, unless most of them take no room.
constexpr qsizetype kLineSpan = 64;

bool isBreak(QChar c) {
    return c == u'\r' || c == u'\n';
}

// The end of the line that starts at `start` of `paragraph`: after the last word that fits
// `width`, or when not even one does, after the last character that fits, one at least.
qsizetype lineEnd(QStringView paragraph, qsizetype start, qreal width, const QFont& font) {
    for (qsizetype span = kLineSpan;; span *= 4) {
        qsizetype end = std::min(paragraph.size(), start + span);
        if (end < paragraph.size() && paragraph.at(end).isLowSurrogate()) {
            ++end;
        }
        const bool whole = end == paragraph.size();
        const QString stretch = paragraph.mid(start, end - start).toString();
        const MarkedLine line(stretch, font, MarkedLine::Tabs::ToStops);
        if (line.width() <= width) {
            if (whole) {
                return end;
            }
            continue;
        }
        // Spaces at the end of a line may pass the edge, as they do in any text box.
        qsizetype fitting = 0;
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, stretch);
        for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
            if (at == stretch.size() && !whole) {
                break;
            }
            qsizetype shown = at;
            while (shown > 0 && stretch.at(shown - 1).isSpace() && stretch.at(shown - 1) != u'\t') {
                --shown;
            }
            if (line.cursorToX(shown) > width) {
                break;
            }
            fitting = at;
        }
        if (fitting == 0) {
            fitting = line.nextCursorPosition(0);
            for (qsizetype next = line.nextCursorPosition(fitting);
                 fitting < stretch.size() && line.cursorToX(next) <= width;
                 next = line.nextCursorPosition(fitting)) {
                fitting = next;
            }
        }
        return start + fitting;
    }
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

    // The menu's entries, so that a screen reader can copy without the mouse; the box never takes
    // the focus. Named as the menu shows them, without the access key's mark.
    QStringList actionNames() const override {
        QStringList names;
        for (const QAction* action : widget()->actions()) {
            if (action->isEnabled()) {
                names << spokenName(*action);
            }
        }
        return names;
    }
    QString localizedActionName(const QString& name) const override { return name; }
    QString localizedActionDescription(const QString& name) const override {
        const QAction* action = find(name);
        return action ? action->toolTip() : QString();
    }
    void doAction(const QString& name) override {
        if (QAction* action = find(name); action && action->isEnabled()) {
            action->trigger();
        }
    }

private:
    static QString spokenName(const QAction& action) {
        QString name;
        const QString text = action.text();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == u'&' && i + 1 < text.size()) {
                ++i;  // "&&" stands for one '&'; any other '&' marks the access key
            }
            name += text.at(i);
        }
        return name;
    }
    QAction* find(const QString& name) const {
        for (QAction* action : widget()->actions()) {
            if (spokenName(*action) == name) {
                return action;
            }
        }
        return nullptr;
    }
};

QAccessibleInterface* tailLabelAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TailLabel") && object->isWidgetType()) {
        return new TailLabelAccessible(static_cast<TailLabel*>(object));
    }
    return nullptr;
}

}  // namespace

TailLabel::~TailLabel() = default;

TailLabel::TailLabel(QWidget* parent)
    : QFrame(parent), copyAction_(new QAction(this)), copyHexAction_(new QAction(this)) {
    QAccessible::installFactory(tailLabelAccessible);  // a factory it holds already it ignores

    copyAction_->setText(QStringLiteral("&Copiar"));
    copyAction_->setToolTip(QStringLiteral("Copia el texto recibido"));
    copyAction_->setEnabled(false);
    connect(copyAction_, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(text_); });
    addAction(copyAction_);
    // For devices that speak binary: the bytes as they came, "48 4F 4C 41".
    copyHexAction_->setText(QStringLiteral("Copiar como &hexadecimal"));
    copyHexAction_->setToolTip(QStringLiteral("Copia los bytes recibidos en hexadecimal"));
    copyHexAction_->setEnabled(false);
    connect(copyHexAction_, &QAction::triggered, this, [this] {
        QGuiApplication::clipboard()->setText(QString::fromLatin1(bytes_.toHex(' ').toUpper()));
    });
    addAction(copyHexAction_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TailLabel::setText(const QString& text) {
    setText(text, QByteArray());
}

void TailLabel::setText(const QString& text, const QByteArray& bytes) {
    bytes_ = bytes;
    copyHexAction_->setEnabled(!bytes_.isEmpty());
    text_ = text;
    lines_.reset();
    copyAction_->setEnabled(!text_.isEmpty());
    update();
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void TailLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        lines_.reset();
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
    // is one break, as pictured() has it.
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
    // From the first line in view, so that the reader hears no more and no less than the box
    // shows; a line starts between whole characters, never inside a surrogate pair.
    const QList<Line>& shown = lines();
    if (text_.isEmpty() || shown.isEmpty()) {
        return {};
    }
    return control_marks::pictured(QStringView(text_).mid(shown.first().start));
}

const QList<TailLabel::Line>& TailLabel::lines() const {
    const QRect area = textArea();
    if (lines_ && linesArea_ == area) {
        return *lines_;
    }
    linesArea_ = area;
    const QFontMetrics metrics(font());
    const int lineHeight = std::max(1, metrics.lineSpacing());
    const int fitting = std::max(1, area.height() / lineHeight);

    // Where each line starts and ends in the text; only the ones that show are laid out again
    // for painting.
    struct Span {
        qsizetype start;
        qsizetype end;
    };
    // Each character as the font draws it alone, as on a terminal: no ligature joins two of
    // them, no kerning pulls one under another, and a character that comes later changes
    // nothing before it.
    QFont shownFont = font();
    shownFont.setStyleStrategy(
        static_cast<QFont::StyleStrategy>(shownFont.styleStrategy() | QFont::PreferNoShaping));
    shownFont.setKerning(false);
    QList<Span> spans;
    const QStringView shown = tail();
    const qsizetype offset = text_.size() - shown.size();
    for (qsizetype start = 0; start <= shown.size();) {
        qsizetype end = start;
        while (end < shown.size() && !isBreak(shown.at(end))) {
            ++end;
        }
        const QStringView paragraph = shown.mid(start, end - start);
        if (paragraph.isEmpty()) {
            spans.append({offset + start, offset + start});  // an empty line still takes its place
        }
        for (qsizetype at = 0; at < paragraph.size();) {
            const qsizetype next = lineEnd(paragraph, at, area.width(), shownFont);
            spans.append({offset + start + at, offset + start + next});
            at = next;
        }
        if (end == shown.size()) {
            break;
        }
        // CR LF is one break, as pictured() has it.
        start =
            end + (shown.at(end) == u'\r' && end + 1 < shown.size() && shown.at(end + 1) == u'\n'
                       ? 2
                       : 1);
    }
    if (spans.size() > fitting) {
        spans.erase(spans.begin(), spans.end() - fitting);
    }
    QList<Line> lines;
    int y = area.top();
    for (const Span& span : spans) {
        lines.append(
            {span.start,
             std::make_shared<const MarkedLine>(text_.mid(span.start, span.end - span.start),
                                                shownFont, MarkedLine::Tabs::ToStops),
             y});
        y += lineHeight;
    }
    lines_ = std::move(lines);
    return *lines_;
}

QStringList TailLabel::visibleLines() const {
    QStringList result;
    if (text_.isEmpty()) {
        return result;
    }
    for (const Line& line : lines()) {
        result.append(control_marks::pictured(line.layout->text()));
    }
    return result;
}

QRectF TailLabel::characterRect(qsizetype index) const {
    if (text_.isEmpty()) {
        return {};
    }
    for (const Line& line : lines()) {
        if (index >= line.start && index < line.start + line.layout->text().size()) {
            return line.layout->characterRect(index - line.start)
                .translated(textArea().left(), line.y);
        }
    }
    return {};
}

void TailLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (text_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setClipRect(contentsRect());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = textArea();
    for (const Line& line : lines()) {
        line.layout->draw(painter, QPointF(area.left(), line.y));
    }
}
