#include "send_box.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <algorithm>

#include "marked_line.h"
#include "send_box_accessible.h"

namespace {

// Characters laid out after the first one in view: far more than the box can show even of the
// narrowest glyphs, and cheap to shape.
constexpr qsizetype kShownSpan = 512;
// Space between the frame and the text, as the toolkit's line edit leaves it.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

const char16_t kAccessibleName[] = u"Texto que se envía";
// The progress bar's height, at the foot of the box inside its frame.
constexpr int kProgressHeight = 3;

}  // namespace

SendBox::SendBox(QWidget* parent) : QWidget(parent) {
    QAccessible::installFactory(sendBoxAccessible);  // a factory it holds already it ignores
    setAccessibleName(QString::fromUtf16(kAccessibleName));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);
    setAttribute(Qt::WA_MacShowFocusRect);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&model_, &TextEditModel::textChanged, this, &SendBox::textChangedAt);
    connect(&model_, &TextEditModel::cursorMoved, this, &SendBox::cursorMoved);
    connect(&model_, &TextEditModel::deselected, this, qOverload<>(&SendBox::update));
}

SendBox::~SendBox() = default;

void SendBox::setText(const QString& text) {
    scroll_ = 0;
    preedit_.clear();
    model_.setText(text);
}

void SendBox::cut() {
    if (hasSelectedText()) {
        copy();
        model_.removeSelection();
    }
}

void SendBox::copy() const {
    if (hasSelectedText()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

void SendBox::paste() {
    model_.replaceSelection(QGuiApplication::clipboard()->text());
}

void SendBox::textChangedAt(qsizetype position, const QString& removed, qsizetype insertedLength) {
    scroll_ = std::min(scroll_, model_.snapBack(position));
    invalidateLayout();
    if (QAccessible::isActive()) {
        if (!removed.isEmpty()) {
            QAccessibleTextRemoveEvent event(this, static_cast<int>(position), removed);
            QAccessible::updateAccessibility(&event);
        }
        if (insertedLength > 0) {
            QAccessibleTextInsertEvent event(this, static_cast<int>(position),
                                             text().mid(position, insertedLength));
            QAccessible::updateAccessibility(&event);
        }
    }
}

void SendBox::cursorMoved() {
    keepCursorInView();
    restartBlinking();
    update();
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImCursorPosition |
                                           Qt::ImSurroundingText | Qt::ImAnchorPosition);
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, static_cast<int>(cursorPosition()));
        QAccessible::updateAccessibility(&event);
    }
}

MarkedLine& SendBox::layout() const {
    if (!layout_) {
        layoutEnd_ = model_.snapForward(scroll_ + kShownSpan);
        const qsizetype cursor = cursorPosition();
        const bool composing = !preedit_.isEmpty() && cursor >= scroll_ && cursor <= layoutEnd_;
        layout_ = std::make_unique<MarkedLine>(text().mid(scroll_, layoutEnd_ - scroll_), font(),
                                               MarkedLine::Tabs::AsMarks,
                                               composing ? cursor - scroll_ : -1, preedit_);
    }
    return *layout_;
}

void SendBox::invalidateLayout() {
    layout_.reset();
}

QString SendBox::shownText() const {
    return text().mid(scroll_, model_.snapForward(scroll_ + kShownSpan) - scroll_);
}

// Lays the stretch out first, as positionAt() and cursorRect() do: until then layoutEnd_ may still
// be an earlier stretch's end.
QRectF SendBox::characterRect(qsizetype index) const {
    const MarkedLine& shown = layout();
    if (index < scroll_ || index >= layoutEnd_ || index >= text().size()) {
        return {};
    }
    return shown.characterRect(index - scroll_).translated(layoutOrigin());
}

qsizetype SendBox::startThatFitsBefore(qsizetype end) const {
    // The first character from which the text up to `end` fits the width in view.
    const qsizetype from = model_.snapBack(end - kShownSpan);
    const MarkedLine before(text().mid(from, end - from), font(), MarkedLine::Tabs::AsMarks);
    const qreal overflow = before.width() - (lineRect().width() - 1);
    if (overflow <= 0) {
        return from;
    }
    qsizetype start = before.xToCursor(overflow);
    while (start < before.text().size() && before.cursorToX(start) < overflow) {
        start = before.nextCursorPosition(start);
    }
    return from + start;
}

void SendBox::keepCursorInView() {
    const qsizetype before = scroll_;
    const qsizetype cursor = cursorPosition();
    if (cursor < scroll_) {
        scroll_ = cursor;
    } else if (cursor > model_.snapForward(scroll_ + kShownSpan)) {
        scroll_ = startThatFitsBefore(cursor);
    } else {
        const MarkedLine& line = layout();
        if (line.cursorToX(cursor - scroll_) > lineRect().width() - 1) {
            scroll_ = startThatFitsBefore(cursor);
        } else if (scroll_ > 0 && layoutEnd_ == text().size() &&
                   line.width() < lineRect().width() - 1) {
            // The end came into view with room after it: show more of what comes before.
            scroll_ = std::min(scroll_, startThatFitsBefore(text().size()));
        }
    }
    if (scroll_ != before) {
        invalidateLayout();
    }
}

void SendBox::initStyleOption(QStyleOptionFrame* option) const {
    // The basic state is filled in first because the style reads it when asked for the frame
    // width. Painting, lineRect() and sizeHint() share this option, which keeps the frame, the
    // text and the size in agreement.
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    option->features = QStyleOptionFrame::None;
}

QRect SendBox::lineRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // The width loses a margin on both sides, while the height is that of one line of the font,
    // whatever the box's own height.
    return QRect(contents.x() + kHorizontalMargin, contents.y() + kVerticalMargin,
                 contents.width() - 2 * kHorizontalMargin, fontMetrics().height());
}

QPointF SendBox::layoutOrigin() const {
    return lineRect().topLeft();
}

qsizetype SendBox::positionAt(QPointF point) const {
    if (point.x() < lineRect().left() && scroll_ > 0) {
        // Dragging past the left edge brings in what is before.
        return model_.previousCharacter(scroll_);
    }
    const MarkedLine& shown = layout();
    return std::min(scroll_ + shown.xToCursor(point.x() - layoutOrigin().x()), layoutEnd_);
}

QRect SendBox::cursorRect() const {
    const MarkedLine& shown = layout();
    const qsizetype at = std::clamp<qsizetype>(cursorPosition() - scroll_, 0, layoutEnd_ - scroll_);
    const int x = qRound(layoutOrigin().x() + shown.cursorToX(at));
    const QRect lineArea = lineRect();
    return QRect(x - 2, lineArea.top() - 1, 5, lineArea.height() + 2);
}

void SendBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    painter.setClipRect(contents);

    const MarkedLine& shown = layout();
    const MarkedLine::Selection selection{std::max(selectionStart(), scroll_) - scroll_,
                                          std::min(selectionEnd(), layoutEnd_) - scroll_,
                                          palette().brush(QPalette::Highlight),
                                          palette().brush(QPalette::HighlightedText)};
    painter.setPen(palette().color(QPalette::Text));
    const QPointF origin = layoutOrigin();
    shown.draw(painter, origin, hasSelectedText() ? &selection : nullptr, contents);
    const qsizetype cursor = cursorPosition();
    if (hasFocus() && cursorShown_ && cursor >= scroll_ && cursor <= layoutEnd_) {
        const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
        shown.drawCursor(painter, origin, cursor - scroll_, width);
    }
    if (progressTotal_ > 0) {
        // Below the line of text, which stays at the top of the tall box.
        const QRect track(contents.left(), contents.bottom() + 1 - kProgressHeight,
                          contents.width(), kProgressHeight);
        painter.fillRect(track, palette().color(QPalette::Midlight));
        const auto done = static_cast<int>(double(track.width()) * double(progressSent_) /
                                           double(progressTotal_));
        painter.fillRect(QRect(track.topLeft(), QSize(done, track.height())),
                         palette().color(QPalette::Highlight));
    }
}

void SendBox::restartBlinking() {
    // The cursor is shown at once after each move, so it does not vanish while someone types.
    cursorShown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers one on and one off phase, so 1000 ms toggles every 500. Below 2 the
    // half would be 0 and the timer would fire without pause; the cursor then stays on steadily.
    if (hasFocus() && flash >= 2) {
        blink_.start(flash / 2, this);
    } else {
        blink_.stop();
    }
}

void SendBox::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blink_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Only the cursor's few pixels are painted again, from the layout already made.
    cursorShown_ = !cursorShown_;
    update(cursorRect());
}

void SendBox::focusInEvent(QFocusEvent* event) {
    // Arriving by keyboard selects the text, ready to be typed over. A click does not, as it
    // places the cursor itself, and an existing selection is kept.
    if ((event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
         event->reason() == Qt::ShortcutFocusReason) &&
        !hasSelectedText()) {
        selectAll();
    }
    restartBlinking();
    update();
    QWidget::focusInEvent(event);
}

void SendBox::focusOutEvent(QFocusEvent* event) {
    // Switching windows or opening a popup keeps the selection; the context menu needs it for Cut
    // and Copy.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        deselect();
    }
    blink_.stop();
    update();
    QWidget::focusOutEvent(event);
}

void SendBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::LayoutDirectionChange) {
        // The old layout was measured with the old font or style and has to go before
        // keepCursorInView() asks for widths.
        invalidateLayout();
        keepCursorInView();
    }
    QWidget::changeEvent(event);
}

void SendBox::resizeEvent(QResizeEvent* event) {
    invalidateLayout();
    keepCursorInView();
    QWidget::resizeEvent(event);
}

QSize SendBox::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    QStyleOptionFrame option;
    initStyleOption(&option);
    // Room for 17 letters x plus the margins; the style then adds its frame. The vertical size
    // policy is fixed, so this height is the one a layout gives the box.
    const QSize text(metrics.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin,
                     metrics.height() + 2 * kVerticalMargin);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, this);
}

QSize SendBox::minimumSizeHint() const {
    return sizeHint();
}

void SendBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    selectingWithMouse_ = true;
    model_.moveCursor(positionAt(event->position()), event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void SendBox::mouseMoveEvent(QMouseEvent* event) {
    if (selectingWithMouse_ && (event->buttons() & Qt::LeftButton)) {
        model_.moveCursor(positionAt(event->position()), true);
    }
    event->accept();
}

void SendBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        selectingWithMouse_ = false;
        copySelectionForMiddleClick();
    } else if (event->button() == Qt::MiddleButton &&
               QGuiApplication::clipboard()->supportsSelection()) {
        model_.moveCursor(positionAt(event->position()), false);
        const QString chosen = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!chosen.isEmpty()) {
            insert(chosen);
        }
    }
    event->accept();
}

void SendBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        model_.selectWordAt(positionAt(event->position()));
        copySelectionForMiddleClick();
    }
    event->accept();
}

void SendBox::copySelectionForMiddleClick() const {
    // Leaves the selection clipboard as it was when nothing is selected, so a simple click does
    // not wipe text chosen elsewhere.
    if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection()) {
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    }
}

void SendBox::setProgress(qint64 sent, qint64 total, const QString& description) {
    if (sent == progressSent_ && total == progressTotal_) {
        return;
    }
    progressSent_ = std::clamp<qint64>(sent, 0, std::max<qint64>(total, 0));
    progressTotal_ = std::max<qint64>(total, 0);
    setAccessibleDescription(progressTotal_ > 0 ? description : QString());
    update();
}
