#include "text_edit_model.h"

#include <QStringView>
#include <QTextBoundaryFinder>

#include "control_marks.h"

void TextEditModel::setText(const QString& text) {
    const QString removed = text_;
    text_ = text;
    ++revision_;
    cursor_ = anchor_ = text_.size();
    undo_.clear();
    redo_.clear();
    lastKind_ = Kind::Other;
    emit textChanged(0, removed, text_.size());
    emit cursorMoved();
}

void TextEditModel::moveCursor(qsizetype position, bool select) {
    cursor_ = std::clamp<qsizetype>(position, 0, text_.size());
    if (!select) {
        anchor_ = cursor_;
    }
    lastKind_ = Kind::Other;
    emit cursorMoved();
}

QString TextEditModel::selectedText() const {
    return text_.mid(selectionStart(), selectionLength());
}

void TextEditModel::setSelection(qsizetype start, qsizetype length) {
    start = std::clamp<qsizetype>(start, 0, text_.size());
    anchor_ = start;
    moveCursor(start + length, true);
}

void TextEditModel::selectAll() {
    anchor_ = 0;
    moveCursor(text_.size(), true);
}

void TextEditModel::deselect() {
    if (hasSelectedText()) {
        anchor_ = cursor_;
        emit deselected();
    }
}

void TextEditModel::selectWordAt(qsizetype position) {
    const qsizetype start = snapBack(position - kBoundarySpan);
    const qsizetype end = snapForward(position + kBoundarySpan);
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

void TextEditModel::moveToNextCharacter(bool select) {
    moveCursor(!select && hasSelectedText() ? selectionEnd() : nextCharacter(cursor_), select);
}

void TextEditModel::moveToPreviousCharacter(bool select) {
    moveCursor(!select && hasSelectedText() ? selectionStart() : previousCharacter(cursor_),
               select);
}

void TextEditModel::moveToNextWord(bool select) {
    moveCursor(nextWord(cursor_), select);
}

void TextEditModel::moveToPreviousWord(bool select) {
    moveCursor(previousWord(cursor_), select);
}

void TextEditModel::insert(const QString& text) {
    const bool typing = text.size() == 1 && !hasSelectedText();
    replace(selectionStart(), selectionLength(), text, typing ? Kind::Typing : Kind::Other);
}

void TextEditModel::replaceSelection(const QString& text) {
    replace(selectionStart(), selectionLength(), text, Kind::Other);
}

void TextEditModel::removeSelection() {
    replaceSelection({});
}

void TextEditModel::replaceAll(const QString& text) {
    replace(0, text_.size(), text, Kind::Other);
}

void TextEditModel::deleteForward() {
    if (hasSelectedText()) {
        removeSelection();
    } else {
        replace(cursor_, nextCharacter(cursor_) - cursor_, {}, Kind::Other);
    }
}

void TextEditModel::deleteBackward() {
    if (hasSelectedText()) {
        removeSelection();
    } else if (cursor_ > 0) {
        const qsizetype back = snapBack(cursor_ - 1);
        replace(back, cursor_ - back, {}, Kind::Other);
    }
}

void TextEditModel::deleteToNextWord() {
    if (!hasSelectedText()) {
        anchor_ = nextWord(cursor_);
    }
    removeSelection();
}

void TextEditModel::deleteToPreviousWord() {
    if (!hasSelectedText()) {
        anchor_ = previousWord(cursor_);
    }
    removeSelection();
}

void TextEditModel::replaceAroundCursor(qsizetype start, qsizetype length, const QString& text) {
    if (text.isEmpty() && length <= 0) {
        return;
    }
    if (hasSelectedText()) {
        removeSelection();
    }
    const qsizetype from = std::clamp<qsizetype>(cursor_ + start, 0, text_.size());
    replace(from, std::clamp<qsizetype>(length, 0, text_.size() - from), text, Kind::Other);
}

void TextEditModel::undo() {
    applyLast(undo_, redo_);
}

void TextEditModel::redo() {
    applyLast(redo_, undo_);
}

void TextEditModel::applyLast(std::vector<Edit>& from, std::vector<Edit>& to) {
    if (from.empty()) {
        return;
    }
    const Edit edit = std::move(from.back());
    from.pop_back();
    to.push_back(apply(edit));
    lastKind_ = Kind::Other;
}

void TextEditModel::replace(qsizetype position, qsizetype length, const QString& text, Kind kind) {
    if (length == 0 && text.isEmpty()) {
        return;
    }
    // Typing runs on from the previous key is one step to undo, as in other editors.
    const bool continuesTyping = kind == Kind::Typing && lastKind_ == Kind::Typing &&
                                 !undo_.empty() && undo_.back().text.isEmpty() &&
                                 undo_.back().position + undo_.back().length == position;
    Edit inverse = apply({position, length, text});
    if (continuesTyping && inverse.text.isEmpty()) {
        undo_.back().length += inverse.length;
    } else {
        undo_.push_back(std::move(inverse));
    }
    redo_.clear();
    lastKind_ = kind;
}

TextEditModel::Edit TextEditModel::apply(const Edit& edit) {
    Edit inverse{edit.position, edit.text.size(), text_.mid(edit.position, edit.length)};
    if (text_.isEmpty()) {
        text_ = edit.text;  // shares a pasted text instead of copying it
    } else {
        text_.replace(edit.position, edit.length, edit.text);
    }
    ++revision_;
    cursor_ = anchor_ = edit.position + edit.text.size();
    emit textChanged(edit.position, inverse.text, edit.text.size());
    emit cursorMoved();
    return inverse;
}

// Boundaries come from a stretch around the position, so moving through a huge text costs the
// same as moving through a short one.
qsizetype TextEditModel::nextCharacter(qsizetype position) const {
    if (position >= text_.size()) {
        return text_.size();
    }
    if (control_marks::hasMark(text_.at(position).unicode())) {
        return position + 1;  // each mark is one character, CR LF too
    }
    const qsizetype end = snapForward(position + kBoundarySpan);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QStringView(text_).mid(position, end - position));
    const qsizetype next = finder.toNextBoundary();
    return next > 0 ? position + next : end;
}

qsizetype TextEditModel::previousCharacter(qsizetype position) const {
    if (position <= 0) {
        return 0;
    }
    if (control_marks::hasMark(text_.at(position - 1).unicode())) {
        return position - 1;
    }
    const qsizetype start = snapBack(position - kBoundarySpan);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QStringView(text_).mid(start, position - start));
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return previous >= 0 ? start + previous : start;
}

qsizetype TextEditModel::nextWord(qsizetype position) const {
    // To the start of the next word: past the rest of this one and the spaces after it.
    const qsizetype end = snapForward(position + kBoundarySpan);
    const QStringView around = QStringView(text_).mid(position, end - position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, around);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        if (at == around.size() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
            return position + at;
        }
    }
    return end;
}

qsizetype TextEditModel::previousWord(qsizetype position) const {
    const qsizetype start = snapBack(position - kBoundarySpan);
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

// Keeps a stretch from starting or ending inside a surrogate pair.
qsizetype TextEditModel::snapBack(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, text_.size());
    if (position > 0 && position < text_.size() && text_.at(position).isLowSurrogate() &&
        text_.at(position - 1).isHighSurrogate()) {
        --position;
    }
    return position;
}

qsizetype TextEditModel::snapForward(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, text_.size());
    if (position > 0 && position < text_.size() && text_.at(position).isLowSurrogate() &&
        text_.at(position - 1).isHighSurrogate()) {
        ++position;
    }
    return position;
}
