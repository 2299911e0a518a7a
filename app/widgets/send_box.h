// The send box: one line of text of any length. It keeps the whole text but lays out and paints
// only the stretch in view, so a paste of many megabytes costs no more per cursor blink, key or
// click than a short line does. Keys, mouse, clipboard, input methods, the context menu and the
// look follow the toolkit's own line edit, except that CR, LF, TAB and every other control
// character show as the same boxed marks as in the receive box, one character each, so the box
// shows every character that goes out. The menu's «Insertar», Shift+Enter (CR LF) and Ctrl+Enter
// (CR) put them in. Up and Down go through the texts sent before, and a thin bar at the foot of
// the box shows how much of a long send has gone out.
#pragma once

#include <QBasicTimer>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

class MarkedLine;
class QMenu;
class QStyleOptionFrame;

class SendBox : public QWidget {
    Q_OBJECT

public:
    explicit SendBox(QWidget* parent = nullptr);
    ~SendBox() override;

    const QString& text() const { return text_; }
    // Replaces the whole text, puts the cursor at its end and forgets the undo history.
    void setText(const QString& text);

    qsizetype cursorPosition() const { return cursor_; }
    void setCursorPosition(qsizetype position);

    bool hasSelectedText() const { return cursor_ != anchor_; }
    QString selectedText() const;
    qsizetype selectionStart() const { return std::min(cursor_, anchor_); }
    qsizetype selectionEnd() const { return std::max(cursor_, anchor_); }
    // Selects `length` characters from `start`; the cursor ends at the far end.
    void setSelection(qsizetype start, qsizetype length);
    void selectAll();
    void deselect();

    // Replaces the selection, or inserts at the cursor, as typing does.
    void insert(const QString& text);
    void cut();
    void copy() const;
    void paste();
    bool isUndoAvailable() const { return !undo_.empty(); }
    bool isRedoAvailable() const { return !redo_.empty(); }
    void undo();
    void redo();

    // The menu a right click shows, in the application's language.
    QMenu* createStandardContextMenu();

    // A text that was sent, for Up to bring back: the last kHistorySize, without one sent twice
    // in a row. Empty texts are not kept.
    void addToHistory(const QString& text);
    static constexpr qsizetype kHistorySize = 100;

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
    // One change of the text: [position, position + length) becomes `text`. Applying one gives
    // back the change that undoes it, so undo and redo keep only text that left the box.
    struct Edit {
        qsizetype position;
        qsizetype length;
        QString text;
    };
    enum class Kind { Other, Typing };

    void initStyleOption(QStyleOptionFrame* option) const;
    QRect lineRect() const;
    QPointF layoutOrigin() const;

    void replace(qsizetype position, qsizetype length, const QString& text, Kind kind);
    Edit apply(const Edit& edit);
    void removeSelection();
    void moveCursor(qsizetype position, bool select);
    void textChangedAt(qsizetype position, const QString& removed, qsizetype insertedLength);
    void cursorMoved();

    qsizetype nextCharacter(qsizetype position) const;
    qsizetype previousCharacter(qsizetype position) const;
    qsizetype nextWord(qsizetype position) const;
    qsizetype previousWord(qsizetype position) const;
    void selectWordAt(qsizetype position);

    // The laid-out stretch starts at `scroll_` and covers at least the width in view.
    MarkedLine& layout() const;
    void invalidateLayout();
    qsizetype startThatFitsBefore(qsizetype end) const;
    void keepCursorInView();
    qsizetype positionAt(QPointF point) const;
    QRect cursorRect() const;

    // Up (`older`) and Down through the history; past the newest comes back what was typed.
    void recall(bool older);

    void restartBlinking();
    void copySelectionForMiddleClick() const;

    QString text_;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
    qsizetype scroll_ = 0;  // first character in view
    QString preedit_;       // what an input method is composing, shown at the cursor
    std::vector<Edit> undo_;
    std::vector<Edit> redo_;
    Kind lastKind_ = Kind::Other;

    std::vector<QString> history_;  // oldest first
    qsizetype historyCharacters_ = 0;
    qsizetype recalled_ = -1;  // the entry shown, -1 while the text is the user's own
    QString draft_;            // what was typed before Up went back
    bool recalling_ = false;

    qint64 progressSent_ = 0;
    qint64 progressTotal_ = 0;

    mutable std::unique_ptr<MarkedLine> layout_;
    mutable qsizetype layoutEnd_ = 0;

    QBasicTimer blink_;
    bool cursorShown_ = true;
    bool selectingWithMouse_ = false;
};
