#include "send_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <limits>

#include "control_marks.h"
#include "marked_line.h"

namespace {

// Characters laid out after the first one in view: far more than the box can show even of the
// narrowest glyphs, and cheap to shape.
constexpr qsizetype kShownSpan = 512;
// How far around a position character and word boundaries are looked for.
constexpr qsizetype kBoundarySpan = 256;
// Space between the frame and the text, as the toolkit's line edit leaves it.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

const char16_t kAccessibleName[] = u"Texto que se envía";
// What the history keeps in all: a hundred commands many times over, but not a hundred pastes
// of megabytes each.
constexpr qsizetype kHistoryCharacters = 4 << 20;
// The progress bar's height, at the foot of the box inside its frame.
constexpr int kProgressHeight = 3;

// Keeps a stretch from starting or ending inside a surrogate pair.
qsizetype snapBack(const QString& text, qsizetype position) {
    position = std::clamp<qsizetype>(position, 0, text.size());
    if (position > 0 && position < text.size() && text.at(position).isLowSurrogate() &&
        text.at(position - 1).isHighSurrogate()) {
        --position;
    }
    return position;
}

qsizetype snapForward(const QString& text, qsizetype position) {
    position = std::clamp<qsizetype>(position, 0, text.size());
    if (position > 0 && position < text.size() && text.at(position).isLowSurrogate() &&
        text.at(position - 1).isHighSurrogate()) {
        ++position;
    }
    return position;
}

// Shift+Enter puts a CR LF into the text and Ctrl+Enter a CR alone; Enter alone is left to the
// window, which does nothing with it. Empty for any other key.
QString lineEndOfKey(const QKeyEvent& key) {
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) {
        return {};
    }
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ShiftModifier) {
        return QStringLiteral("\r\n");
    }
    if (modifiers == Qt::ControlModifier) {
        return QStringLiteral("\r");
    }
    return {};
}

bool isLineEndKey(const QKeyEvent& key) {
    return !lineEndOfKey(key).isEmpty();
}

QString menuText(const char* source, QKeySequence::StandardKey key) {
    QString text = QCoreApplication::translate("QLineEdit", source);
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    if (!shortcut.isEmpty()) {
        text += u'\t' + shortcut;
    }
    return text;
}

// What a screen reader sees of the box: an editable text with its name and its whole value.
class SendBoxAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    explicit SendBoxAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return box()->text();
        }
        return QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text kind, const QString& text) override {
        if (kind == QAccessible::Value) {
            box()->setText(text);
        } else {
            QAccessibleWidget::setText(kind, text);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.selectableText = true;
        return state;
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index == 0 && box()->hasSelectedText()) {
            *start = offset(box()->selectionStart());
            *end = offset(box()->selectionEnd());
        }
    }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) {
            box()->deselect();
        }
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) {
            box()->setSelection(start, end - start);
        }
    }
    int cursorPosition() const override { return offset(box()->cursorPosition()); }
    void setCursorPosition(int position) override { box()->setCursorPosition(position); }
    QString text(int start, int end) const override {
        return box()->text().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return offset(box()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int start, int) override { box()->setCursorPosition(start); }
    QString attributes(int position, int* start, int* end) const override {
        *start = *end = position;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int position, const QString& text) override {
        replaceText(position, position, text);
    }
    void replaceText(int start, int end, const QString& text) override {
        box()->setSelection(start, end - start);
        box()->insert(text);
    }

private:
    SendBox* box() const { return static_cast<SendBox*>(widget()); }
    static int offset(qsizetype position) {
        return static_cast<int>(std::min<qsizetype>(position, std::numeric_limits<int>::max()));
    }
};

QAccessibleInterface* accessibleSendBox(const QString& className, QObject* object) {
    if (className == QLatin1String("SendBox") && object && object->isWidgetType()) {
        return new SendBoxAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

SendBox::SendBox(QWidget* parent) : QWidget(parent) {
    static const bool registered = [] {
        QAccessible::installFactory(accessibleSendBox);
        return true;
    }();
    (void)registered;
    setAccessibleName(QString::fromUtf16(kAccessibleName));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);
    setAttribute(Qt::WA_MacShowFocusRect);
    setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

SendBox::~SendBox() = default;

void SendBox::setText(const QString& text) {
    const QString removed = text_;
    text_ = text;
    cursor_ = anchor_ = text_.size();
    scroll_ = 0;
    preedit_.clear();
    undo_.clear();
    redo_.clear();
    lastKind_ = Kind::Other;
    recalled_ = -1;
    textChangedAt(0, removed, text_.size());
}

void SendBox::setCursorPosition(qsizetype position) {
    moveCursor(position, false);
}

QString SendBox::selectedText() const {
    return text_.mid(selectionStart(), selectionEnd() - selectionStart());
}

void SendBox::setSelection(qsizetype start, qsizetype length) {
    start = std::clamp<qsizetype>(start, 0, text_.size());
    anchor_ = start;
    moveCursor(std::clamp<qsizetype>(start + length, 0, text_.size()), true);
}

void SendBox::selectAll() {
    anchor_ = 0;
    moveCursor(text_.size(), true);
}

void SendBox::deselect() {
    if (hasSelectedText()) {
        anchor_ = cursor_;
        update();
    }
}

void SendBox::insert(const QString& text) {
    const bool typing = text.size() == 1 && !hasSelectedText();
    replace(selectionStart(), selectionEnd() - selectionStart(), text,
            typing ? Kind::Typing : Kind::Other);
}

void SendBox::cut() {
    if (hasSelectedText()) {
        copy();
        removeSelection();
    }
}

void SendBox::copy() const {
    if (hasSelectedText()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

void SendBox::paste() {
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!pasted.isEmpty() || hasSelectedText()) {
        replace(selectionStart(), selectionEnd() - selectionStart(), pasted, Kind::Other);
    }
}

void SendBox::undo() {
    if (undo_.empty()) {
        return;
    }
    const Edit edit = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(apply(edit));
    lastKind_ = Kind::Other;
    recalled_ = -1;
}

void SendBox::redo() {
    if (redo_.empty()) {
        return;
    }
    const Edit edit = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(apply(edit));
    lastKind_ = Kind::Other;
    recalled_ = -1;
}

void SendBox::replace(qsizetype position, qsizetype length, const QString& text, Kind kind) {
    if (length == 0 && text.isEmpty()) {
        return;
    }
    // Typing runs on from the previous key is one step to undo, as in other editors.
    const bool continuesTyping = kind == Kind::Typing && lastKind_ == Kind::Typing &&
                                 !undo_.empty() && undo_.back().text.isEmpty() &&
                                 undo_.back().position + undo_.back().length == position;
    Edit inverse = apply({position, length, text});
    if (!recalling_) {
        recalled_ = -1;  // an edited entry is the user's own text now
    }
    if (continuesTyping && inverse.text.isEmpty()) {
        undo_.back().length += inverse.length;
    } else {
        undo_.push_back(std::move(inverse));
    }
    redo_.clear();
    lastKind_ = kind;
}

SendBox::Edit SendBox::apply(const Edit& edit) {
    Edit inverse{edit.position, edit.text.size(), text_.mid(edit.position, edit.length)};
    if (text_.isEmpty()) {
        text_ = edit.text;  // shares a pasted text instead of copying it
    } else {
        text_.replace(edit.position, edit.length, edit.text);
    }
    cursor_ = anchor_ = edit.position + edit.text.size();
    textChangedAt(edit.position, inverse.text, edit.text.size());
    return inverse;
}

void SendBox::removeSelection() {
    replace(selectionStart(), selectionEnd() - selectionStart(), {}, Kind::Other);
}

void SendBox::moveCursor(qsizetype position, bool select) {
    cursor_ = std::clamp<qsizetype>(position, 0, text_.size());
    if (!select) {
        anchor_ = cursor_;
    }
    lastKind_ = Kind::Other;
    cursorMoved();
}

void SendBox::textChangedAt(qsizetype position, const QString& removed, qsizetype insertedLength) {
    scroll_ = std::min(scroll_, snapBack(text_, position));
    invalidateLayout();
    if (QAccessible::isActive()) {
        if (!removed.isEmpty()) {
            QAccessibleTextRemoveEvent event(this, static_cast<int>(position), removed);
            QAccessible::updateAccessibility(&event);
        }
        if (insertedLength > 0) {
            QAccessibleTextInsertEvent event(this, static_cast<int>(position),
                                             text_.mid(position, insertedLength));
            QAccessible::updateAccessibility(&event);
        }
    }
    cursorMoved();
}

void SendBox::cursorMoved() {
    keepCursorInView();
    restartBlinking();
    update();
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImCursorPosition |
                                           Qt::ImSurroundingText | Qt::ImAnchorPosition);
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, static_cast<int>(cursor_));
        QAccessible::updateAccessibility(&event);
    }
}

// Boundaries come from a stretch around the position, so moving through a huge text costs the
// same as moving through a short one.
qsizetype SendBox::nextCharacter(qsizetype position) const {
    if (position >= text_.size()) {
        return text_.size();
    }
    if (control_marks::hasMark(text_.at(position).unicode())) {
        return position + 1;  // each mark is one character, CR LF too
    }
    const qsizetype end = snapForward(text_, position + kBoundarySpan);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QStringView(text_).mid(position, end - position));
    const qsizetype next = finder.toNextBoundary();
    return next > 0 ? position + next : end;
}

qsizetype SendBox::previousCharacter(qsizetype position) const {
    if (position <= 0) {
        return 0;
    }
    if (control_marks::hasMark(text_.at(position - 1).unicode())) {
        return position - 1;
    }
    const qsizetype start = snapBack(text_, position - kBoundarySpan);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QStringView(text_).mid(start, position - start));
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return previous >= 0 ? start + previous : start;
}

qsizetype SendBox::nextWord(qsizetype position) const {
    // To the start of the next word: past the rest of this one and the spaces after it.
    const qsizetype end = snapForward(text_, position + kBoundarySpan);
    const QStringView around = QStringView(text_).mid(position, end - position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, around);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        if (at == around.size() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
            return position + at;
        }
    }
    return end;
}

qsizetype SendBox::previousWord(qsizetype position) const {
    const qsizetype start = snapBack(text_, position - kBoundarySpan);
    const QStringView around = QStringView(text_).mid(start, position - start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, around);
    finder.toEnd();
    for (qsizetype at = finder.toPreviousBoundary(); at >= 0; at = finder.toPreviousBoundary()) {
        if (at == 0 || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
            return start + at;
        }
    }
    return start;
}

void SendBox::selectWordAt(qsizetype position) {
    const qsizetype start = snapBack(text_, position - kBoundarySpan);
    const qsizetype end = snapForward(text_, position + kBoundarySpan);
    const QStringView around = QStringView(text_).mid(start, end - start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, around);
    finder.setPosition(position - start);
    const qsizetype wordStart =
        finder.isAtBoundary() ? position - start : finder.toPreviousBoundary();
    finder.setPosition(position - start);
    const qsizetype wordEnd = finder.toNextBoundary();
    anchor_ = start + std::max<qsizetype>(0, wordStart);
    moveCursor(wordEnd >= 0 ? start + wordEnd : end, true);
}

MarkedLine& SendBox::layout() const {
    if (!layout_) {
        layoutEnd_ = snapForward(text_, scroll_ + kShownSpan);
        const bool composing = !preedit_.isEmpty() && cursor_ >= scroll_ && cursor_ <= layoutEnd_;
        layout_ = std::make_unique<MarkedLine>(text_.mid(scroll_, layoutEnd_ - scroll_), font(),
                                               MarkedLine::Tabs::AsMarks,
                                               composing ? cursor_ - scroll_ : -1, preedit_);
    }
    return *layout_;
}

void SendBox::invalidateLayout() {
    layout_.reset();
}

QString SendBox::shownText() const {
    return text_.mid(scroll_, snapForward(text_, scroll_ + kShownSpan) - scroll_);
}

QRectF SendBox::characterRect(qsizetype index) const {
    if (index < scroll_ || index >= layoutEnd_ || index >= text_.size()) {
        return {};
    }
    return layout().characterRect(index - scroll_).translated(layoutOrigin());
}

qsizetype SendBox::startThatFitsBefore(qsizetype end) const {
    // The first character from which the text up to `end` fits the width in view.
    const qsizetype from = snapBack(text_, end - kShownSpan);
    const MarkedLine before(text_.mid(from, end - from), font(), MarkedLine::Tabs::AsMarks);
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
    if (cursor_ < scroll_) {
        scroll_ = cursor_;
    } else if (cursor_ > snapForward(text_, scroll_ + kShownSpan)) {
        scroll_ = startThatFitsBefore(cursor_);
    } else {
        const MarkedLine& line = layout();
        if (line.cursorToX(cursor_ - scroll_) > lineRect().width() - 1) {
            scroll_ = startThatFitsBefore(cursor_);
        } else if (scroll_ > 0 && layoutEnd_ == text_.size() &&
                   line.width() < lineRect().width() - 1) {
            // The end came into view with room after it: show more of what comes before.
            scroll_ = std::min(scroll_, startThatFitsBefore(text_.size()));
        }
    }
    if (scroll_ != before) {
        invalidateLayout();
    }
}

void SendBox::initStyleOption(QStyleOptionFrame* option) const {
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
    return QRect(contents.x() + kHorizontalMargin, contents.y() + kVerticalMargin,
                 contents.width() - 2 * kHorizontalMargin, fontMetrics().height());
}

QPointF SendBox::layoutOrigin() const {
    return lineRect().topLeft();
}

qsizetype SendBox::positionAt(QPointF point) const {
    if (point.x() < lineRect().left() && scroll_ > 0) {
        return previousCharacter(scroll_);  // dragging past the left edge brings in what is before
    }
    return std::min(scroll_ + layout().xToCursor(point.x() - layoutOrigin().x()), layoutEnd_);
}

QRect SendBox::cursorRect() const {
    const qsizetype at = std::clamp<qsizetype>(cursor_ - scroll_, 0, layoutEnd_ - scroll_);
    const int x = qRound(layoutOrigin().x() + layout().cursorToX(at));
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
    if (hasFocus() && cursorShown_ && cursor_ >= scroll_ && cursor_ <= layoutEnd_) {
        const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
        shown.drawCursor(painter, origin, cursor_ - scroll_, width);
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
    cursorShown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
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
    const QSize text(metrics.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin,
                     metrics.height() + 2 * kVerticalMargin);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, this);
}

QSize SendBox::minimumSizeHint() const {
    return sizeHint();
}

bool SendBox::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Editing keys belong to the box even where the window would have a shortcut for them.
        auto* key = static_cast<QKeyEvent*>(event);
        static constexpr std::array kEditingKeys = {
            QKeySequence::Copy,
            QKeySequence::Cut,
            QKeySequence::Paste,
            QKeySequence::Undo,
            QKeySequence::Redo,
            QKeySequence::SelectAll,
            QKeySequence::Delete,
            QKeySequence::MoveToNextChar,
            QKeySequence::MoveToPreviousChar,
            QKeySequence::MoveToStartOfLine,
            QKeySequence::MoveToEndOfLine,
            QKeySequence::DeleteEndOfWord,
            QKeySequence::DeleteStartOfWord,
        };
        const bool editing =
            std::any_of(kEditingKeys.begin(), kEditingKeys.end(),
                        [&](QKeySequence::StandardKey k) { return key->matches(k); });
        const QString typed = key->text();
        if (editing || isLineEndKey(*key) ||
            (!typed.isEmpty() && typed.at(0).isPrint() &&
             !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void SendBox::keyPressEvent(QKeyEvent* event) {
    auto is = [event](QKeySequence::StandardKey key) { return event->matches(key); };
    if (is(QKeySequence::Undo)) {
        undo();
    } else if (is(QKeySequence::Redo)) {
        redo();
    } else if (is(QKeySequence::SelectAll)) {
        selectAll();
    } else if (is(QKeySequence::Copy)) {
        copy();
    } else if (is(QKeySequence::Cut)) {
        cut();
    } else if (is(QKeySequence::Paste)) {
        paste();
    } else if (is(QKeySequence::MoveToNextChar) || is(QKeySequence::SelectNextChar)) {
        const bool select = is(QKeySequence::SelectNextChar);
        moveCursor(!select && hasSelectedText() ? selectionEnd() : nextCharacter(cursor_), select);
    } else if (is(QKeySequence::MoveToPreviousChar) || is(QKeySequence::SelectPreviousChar)) {
        const bool select = is(QKeySequence::SelectPreviousChar);
        moveCursor(!select && hasSelectedText() ? selectionStart() : previousCharacter(cursor_),
                   select);
    } else if (is(QKeySequence::MoveToNextWord) || is(QKeySequence::SelectNextWord)) {
        moveCursor(nextWord(cursor_), is(QKeySequence::SelectNextWord));
    } else if (is(QKeySequence::MoveToPreviousWord) || is(QKeySequence::SelectPreviousWord)) {
        moveCursor(previousWord(cursor_), is(QKeySequence::SelectPreviousWord));
    } else if (is(QKeySequence::MoveToStartOfLine) || is(QKeySequence::MoveToStartOfBlock) ||
               is(QKeySequence::MoveToStartOfDocument)) {
        moveCursor(0, false);
    } else if (is(QKeySequence::SelectStartOfLine) || is(QKeySequence::SelectStartOfBlock) ||
               is(QKeySequence::SelectStartOfDocument)) {
        moveCursor(0, true);
    } else if (is(QKeySequence::MoveToEndOfLine) || is(QKeySequence::MoveToEndOfBlock) ||
               is(QKeySequence::MoveToEndOfDocument)) {
        moveCursor(text_.size(), false);
    } else if (is(QKeySequence::SelectEndOfLine) || is(QKeySequence::SelectEndOfBlock) ||
               is(QKeySequence::SelectEndOfDocument)) {
        moveCursor(text_.size(), true);
    } else if (is(QKeySequence::Delete)) {
        if (hasSelectedText()) {
            removeSelection();
        } else {
            replace(cursor_, nextCharacter(cursor_) - cursor_, {}, Kind::Other);
        }
    } else if (is(QKeySequence::DeleteEndOfWord)) {
        if (!hasSelectedText()) {
            anchor_ = nextWord(cursor_);
        }
        removeSelection();
    } else if (is(QKeySequence::DeleteStartOfWord)) {
        if (!hasSelectedText()) {
            anchor_ = previousWord(cursor_);
        }
        removeSelection();
    } else if (event->key() == Qt::Key_Backspace &&
               !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        if (hasSelectedText()) {
            removeSelection();
        } else if (cursor_ > 0) {
            // One code point back, so an accent typed after its letter goes on its own.
            const qsizetype back = snapBack(text_, cursor_ - 1);
            replace(back, cursor_ - back, {}, Kind::Other);
        }
    } else if (isLineEndKey(*event)) {
        replace(selectionStart(), selectionEnd() - selectionStart(), lineEndOfKey(*event),
                Kind::Other);
    } else if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
               !(event->modifiers() & ~Qt::KeypadModifier)) {
        recall(event->key() == Qt::Key_Up);
    } else if (const QString typed = event->text();
               !typed.isEmpty() && typed.at(0).isPrint() &&
               !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        insert(typed);
    } else {
        event->ignore();  // Enter, Escape, Tab and the rest go on to the window
        return;
    }
    if (QGuiApplication::clipboard()->supportsSelection() && hasSelectedText() &&
        (event->modifiers() & Qt::ShiftModifier)) {
        copySelectionForMiddleClick();
    }
    event->accept();
}

void SendBox::inputMethodEvent(QInputMethodEvent* event) {
    const bool changes = !event->commitString().isEmpty() || event->replacementLength() > 0;
    if (changes && hasSelectedText()) {
        removeSelection();
    }
    if (changes) {
        const qsizetype from =
            std::clamp<qsizetype>(cursor_ + event->replacementStart(), 0, text_.size());
        const qsizetype length =
            std::clamp<qsizetype>(event->replacementLength(), 0, text_.size() - from);
        replace(from, length, event->commitString(), Kind::Other);
    }
    preedit_ = event->preeditString();
    invalidateLayout();
    cursorMoved();
    event->accept();
}

QVariant SendBox::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The surrounding text is a stretch around the cursor, never the whole of a huge text.
    const qsizetype around = snapBack(text_, cursor_ - kBoundarySpan);
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
            return cursorRect();
        case Qt::ImFont:
            return font();
        case Qt::ImCursorPosition:
            return QVariant::fromValue(static_cast<int>(cursor_ - around));
        case Qt::ImAnchorPosition:
            return QVariant::fromValue(
                static_cast<int>(std::clamp<qsizetype>(anchor_ - around, 0, 2 * kBoundarySpan)));
        case Qt::ImSurroundingText:
            return text_.mid(around, snapForward(text_, cursor_ + kBoundarySpan) - around);
        case Qt::ImCurrentSelection:
            return text_.mid(selectionStart(),
                             std::min(selectionEnd() - selectionStart(), 2 * kBoundarySpan));
        case Qt::ImHints:
            return QVariant::fromValue(static_cast<int>(Qt::ImhNone));
        default:
            return QWidget::inputMethodQuery(query);
    }
}

void SendBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    selectingWithMouse_ = true;
    moveCursor(positionAt(event->position()), event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void SendBox::mouseMoveEvent(QMouseEvent* event) {
    if (selectingWithMouse_ && (event->buttons() & Qt::LeftButton)) {
        moveCursor(positionAt(event->position()), true);
    }
    event->accept();
}

void SendBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        selectingWithMouse_ = false;
        copySelectionForMiddleClick();
    } else if (event->button() == Qt::MiddleButton &&
               QGuiApplication::clipboard()->supportsSelection()) {
        moveCursor(positionAt(event->position()), false);
        const QString chosen = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!chosen.isEmpty()) {
            insert(chosen);
        }
    }
    event->accept();
}

void SendBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        selectWordAt(positionAt(event->position()));
        copySelectionForMiddleClick();
    }
    event->accept();
}

void SendBox::copySelectionForMiddleClick() const {
    if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection()) {
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    }
}

QMenu* SendBox::createStandardContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    auto add = [&](const char* source, QKeySequence::StandardKey key, bool enabled, auto slot) {
        QAction* action = menu->addAction(menuText(source, key), this, slot);
        action->setEnabled(enabled);
        return action;
    };
    const bool pasteable = [] {
        const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
        return offered && offered->hasText();
    }();
    add("&Undo", QKeySequence::Undo, isUndoAvailable(), [this] { undo(); });
    add("&Redo", QKeySequence::Redo, isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, hasSelectedText(), [this] { cut(); });
    add("&Copy", QKeySequence::Copy, hasSelectedText(), [this] { copy(); });
    add("&Paste", QKeySequence::Paste, pasteable, [this] { paste(); });
    add("Delete", QKeySequence::UnknownKey, hasSelectedText(), [this] { removeSelection(); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll,
        !text_.isEmpty() && selectionEnd() - selectionStart() != text_.size(),
        [this] { selectAll(); });
    menu->addSeparator();
    // Line ends and tabs go into the text itself, where they show as their marks.
    QMenu* insertMenu = menu->addMenu(QStringLiteral("&Insertar"));
    for (const auto& [text, inserted] :
         {std::pair{u"&Retorno de carro (CR)\tCtrl+Intro", u"\r"},
          std::pair{u"&Salto de línea (LF)", u"\n"}, std::pair{u"CR + &LF\tMayús+Intro", u"\r\n"},
          std::pair{u"&Tabulador", u"\t"}}) {
        const QString characters = QString::fromUtf16(inserted);
        insertMenu->addAction(QString::fromUtf16(text), this, [this, characters] {
            replace(selectionStart(), selectionEnd() - selectionStart(), characters, Kind::Other);
        });
    }
    return menu;
}

void SendBox::addToHistory(const QString& text) {
    recalled_ = -1;
    if (text.isEmpty() || text.size() > kHistoryCharacters ||
        (!history_.empty() && history_.back() == text)) {
        return;
    }
    history_.push_back(text);
    historyCharacters_ += text.size();
    while (qsizetype(history_.size()) > kHistorySize || historyCharacters_ > kHistoryCharacters) {
        historyCharacters_ -= history_.front().size();
        history_.erase(history_.begin());
    }
}

void SendBox::recall(bool older) {
    const auto count = static_cast<qsizetype>(history_.size());
    qsizetype next = recalled_;
    if (older) {
        // The box keeps what was just sent, so the first Up skips the entry that is the text.
        const qsizetype newest = count > 1 && history_.back() == text_ ? count - 2 : count - 1;
        next = recalled_ < 0 ? newest : std::max<qsizetype>(0, recalled_ - 1);
    } else if (recalled_ >= 0) {
        next = recalled_ + 1 < count ? recalled_ + 1 : -1;
    }
    if (next == recalled_ || (next >= 0 && next >= count)) {
        return;  // nothing older, or already the user's own text
    }
    if (recalled_ < 0) {
        draft_ = text_;
    }
    const QString& shown = next >= 0 ? history_[static_cast<std::size_t>(next)] : draft_;
    // One step for Undo, as any other change of the text is.
    recalling_ = true;
    replace(0, text_.size(), shown, Kind::Other);
    recalling_ = false;
    recalled_ = next;
    if (next < 0) {
        draft_.clear();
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

void SendBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
