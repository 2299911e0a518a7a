// The send box: one line of text of any length. It keeps the whole text but lays out and paints
// only the stretch in view, so a paste of many megabytes costs no more per cursor blink, key or
// click than a short line does. Keys, mouse, clipboard, input methods, the context menu and the
// look follow the toolkit's own line edit, except that CR, LF, TAB and every other control
// character show as the same boxed marks as in the receive box, one character each, so the box
// shows every character that goes out. The menu's «Insertar», Shift+Enter (CR LF) and Ctrl+Enter
// (CR) put them in. Up and Down go through the texts sent before, and a thin bar at the foot of
// the box shows how much of a long send has gone out. What the text is (cursor, selection, undo)
// is a TextEditModel; the box is its view and its input.
#pragma once

#include <QBasicTimer>
#include <QString>
#include <QWidget>
#include <memory>

#include "send_history.h"
#include "text_edit_model.h"

class MarkedLine;
class QMenu;
class QStyleOptionFrame;

class SendBox : public QWidget {
    Q_OBJECT

public:
    explicit SendBox(QWidget* parent = nullptr);
    ~SendBox() override;

    const QString& text() const { return model_.text(); }
    // Replaces the whole text, puts the cursor at its end and forgets the undo history.
    void setText(const QString& text);

    qsizetype cursorPosition() const { return model_.cursorPosition(); }
    void setCursorPosition(qsizetype position) { model_.setCursorPosition(position); }

    bool hasSelectedText() const { return model_.hasSelectedText(); }
    QString selectedText() const { return model_.selectedText(); }
    qsizetype selectionStart() const { return model_.selectionStart(); }
    qsizetype selectionEnd() const { return model_.selectionEnd(); }
    // Selects `length` characters from `start`; the cursor ends at the far end.
    void setSelection(qsizetype start, qsizetype length) { model_.setSelection(start, length); }
    void selectAll() { model_.selectAll(); }
    void deselect() { model_.deselect(); }

    // Replaces the selection, or inserts at the cursor, as typing does.
    void insert(const QString& text) { model_.insert(text); }
    void cut();
    void copy() const;
    void paste();
    bool isUndoAvailable() const { return model_.isUndoAvailable(); }
    bool isRedoAvailable() const { return model_.isRedoAvailable(); }
    void undo() { model_.undo(); }
    void redo() { model_.redo(); }

    // The menu a right click shows, in the application's language.
    QMenu* createStandardContextMenu();

    // A text that was sent, for Up to bring back (see SendHistory).
    void addToHistory(const QString& text) { history_.add(text); }

    // A send going out: the bar shows `sent` of `total`, and a screen reader reads
    // `description`; `total` 0 takes both away.
    void setProgress(qint64 sent, qint64 total, const QString& description);

    // The characters laid out for painting now: the stretch in view and a little after it.
    QString shownText() const;
    // Where the character at `index` of text() is painted, in the box's coordinates: its glyph's
    // room, or its mark's for a control character. Empty when it is not laid out.
    QRectF characterRect(qsizetype index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initStyleOption(QStyleOptionFrame* option) const;
    QRect lineRect() const;
    QPointF layoutOrigin() const;

    // What the box does when the model's text or cursor changes: scroll, paint, tell.
    void textChangedAt(qsizetype position, const QString& removed, qsizetype insertedLength);
    void cursorMoved();

    // The laid-out stretch starts at `scroll_` and covers at least the width in view.
    MarkedLine& layout() const;
    void invalidateLayout();
    qsizetype startThatFitsBefore(qsizetype end) const;
    void keepCursorInView();
    qsizetype positionAt(QPointF point) const;
    QRect cursorRect() const;

    void restartBlinking();
    void copySelectionForMiddleClick() const;

    TextEditModel model_;
    SendHistory history_;
    qsizetype scroll_ = 0;  // first character in view
    QString preedit_;       // what an input method is composing, shown at the cursor

    qint64 progressSent_ = 0;
    qint64 progressTotal_ = 0;

    mutable std::unique_ptr<MarkedLine> layout_;
    mutable qsizetype layoutEnd_ = 0;

    QBasicTimer blink_;
    bool cursorShown_ = true;
    bool selectingWithMouse_ = false;
};
