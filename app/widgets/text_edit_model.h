// The text of a one-line editor without its looks: the characters, the cursor and the selection,
// undo and redo, and where characters and words begin. Each control character is one character,
// CR LF too, as its mark is one on the screen. Boundaries are looked for in a stretch around the
// position and undo keeps only text that left the line, so a text of megabytes costs no more per
// key than a short one.
#pragma once

#include <QObject>
#include <QString>
#include <algorithm>
#include <vector>

class TextEditModel : public QObject {
    Q_OBJECT

public:
    const QString& text() const { return text_; }
    // Replaces the whole text, puts the cursor at its end and forgets the undo history.
    void setText(const QString& text);
    // Counts every change of the text, so a caller can tell whether the text changed since.
    quint64 revision() const { return revision_; }

    qsizetype cursorPosition() const { return cursor_; }
    // The cursor goes to `position`; with `select` the selection stretches from the anchor to it.
    void moveCursor(qsizetype position, bool select);
    void setCursorPosition(qsizetype position) { moveCursor(position, false); }
    // The other end of the selection: the cursor itself when nothing is selected.
    qsizetype anchorPosition() const { return anchor_; }

    bool hasSelectedText() const { return cursor_ != anchor_; }
    QString selectedText() const;
    qsizetype selectionStart() const { return std::min(cursor_, anchor_); }
    qsizetype selectionEnd() const { return std::max(cursor_, anchor_); }
    qsizetype selectionLength() const { return selectionEnd() - selectionStart(); }
    // Selects `length` characters from `start`; the cursor ends at the far end.
    void setSelection(qsizetype start, qsizetype length);
    void selectAll();
    void deselect();
    // The word at `position`, as a double click takes it.
    void selectWordAt(qsizetype position);

    // The arrow keys: one character or one word on. A character step with no `select` ends a
    // selection at its near end instead.
    void moveToNextCharacter(bool select);
    void moveToPreviousCharacter(bool select);
    void moveToNextWord(bool select);
    void moveToPreviousWord(bool select);

    // Replaces the selection, or inserts at the cursor, as typing does: characters typed one
    // after the other are one step to undo.
    void insert(const QString& text);
    // Replaces the selection with `text`, as a paste does: one step to undo of its own.
    void replaceSelection(const QString& text);
    void removeSelection();
    // Replaces the whole text in one step to undo, the cursor at its end.
    void replaceAll(const QString& text);
    // Delete and Backspace: the selection, or the character after the cursor, or the code point
    // before it, so an accent typed after its letter goes on its own.
    void deleteForward();
    void deleteBackward();
    // The selection, or else to the start of the next word or of this one.
    void deleteToNextWord();
    void deleteToPreviousWord();
    // What an input method commits: `length` characters from `start` (relative to the cursor)
    // become `text`.
    void replaceAroundCursor(qsizetype start, qsizetype length, const QString& text);

    bool isUndoAvailable() const { return !undo_.empty(); }
    bool isRedoAvailable() const { return !redo_.empty(); }
    void undo();
    void redo();

    // The positions one character (a grapheme, or a control character) and one word on.
    qsizetype nextCharacter(qsizetype position) const;
    qsizetype previousCharacter(qsizetype position) const;
    qsizetype nextWord(qsizetype position) const;
    qsizetype previousWord(qsizetype position) const;

    // `position` clamped to the text and moved back or on off the middle of a surrogate pair.
    qsizetype snapBack(qsizetype position) const;
    qsizetype snapForward(qsizetype position) const;

    // How far around a position boundaries are looked for.
    static constexpr qsizetype kBoundarySpan = 256;

signals:
    // [position, position + removed.size()) was `removed` and is now `insertedLength` characters.
    void textChanged(qsizetype position, const QString& removed, qsizetype insertedLength);
    // After every change of the text and every move of the cursor or the anchor.
    void cursorMoved();
    // The selection went away with the cursor where it was.
    void deselected();

private:
    // One change of the text: [position, position + length) becomes `text`. Applying one gives
    // back the change that undoes it, so undo and redo keep only text that left the line.
    struct Edit {
        qsizetype position;
        qsizetype length;
        QString text;
    };
    enum class Kind { Other, Typing };

    void replace(qsizetype position, qsizetype length, const QString& text, Kind kind);
    Edit apply(const Edit& edit);
    // Undo and redo: the last edit of `from` is applied, and what undoes it goes onto `to`.
    void applyLast(std::vector<Edit>& from, std::vector<Edit>& to);

    QString text_;
    quint64 revision_ = 0;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
    std::vector<Edit> undo_;
    std::vector<Edit> redo_;
    Kind lastKind_ = Kind::Other;
};
