// The send box's keyboard and input methods: what each key does to the text, and what an input
// method is told of it and gives back.
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>
#include <array>
#include <initializer_list>

#include "send_box.h"

namespace {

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

// A key that types its text: a printable character with neither Ctrl nor Alt held.
bool typesText(const QKeyEvent& key) {
    const QString typed = key.text();
    return !typed.isEmpty() && typed.at(0).isPrint() &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

}  // namespace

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
        if (editing || !lineEndOfKey(*key).isEmpty() || typesText(*key)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void SendBox::keyPressEvent(QKeyEvent* event) {
    // What each editing key does, looked at in this order.
    using K = QKeySequence;
    struct Binding {
        std::initializer_list<QKeySequence::StandardKey> keys;
        void (*act)(SendBox& box);
    };
    static const Binding kBindings[] = {
        {{K::Undo}, [](SendBox& box) { box.undo(); }},
        {{K::Redo}, [](SendBox& box) { box.redo(); }},
        {{K::SelectAll}, [](SendBox& box) { box.selectAll(); }},
        {{K::Copy}, [](SendBox& box) { box.copy(); }},
        {{K::Cut}, [](SendBox& box) { box.cut(); }},
        {{K::Paste}, [](SendBox& box) { box.paste(); }},
        {{K::MoveToNextChar}, [](SendBox& box) { box.model_.moveToNextCharacter(false); }},
        {{K::SelectNextChar}, [](SendBox& box) { box.model_.moveToNextCharacter(true); }},
        {{K::MoveToPreviousChar}, [](SendBox& box) { box.model_.moveToPreviousCharacter(false); }},
        {{K::SelectPreviousChar}, [](SendBox& box) { box.model_.moveToPreviousCharacter(true); }},
        {{K::MoveToNextWord}, [](SendBox& box) { box.model_.moveToNextWord(false); }},
        {{K::SelectNextWord}, [](SendBox& box) { box.model_.moveToNextWord(true); }},
        {{K::MoveToPreviousWord}, [](SendBox& box) { box.model_.moveToPreviousWord(false); }},
        {{K::SelectPreviousWord}, [](SendBox& box) { box.model_.moveToPreviousWord(true); }},
        {{K::MoveToStartOfLine, K::MoveToStartOfBlock, K::MoveToStartOfDocument},
         [](SendBox& box) { box.model_.moveCursor(0, false); }},
        {{K::SelectStartOfLine, K::SelectStartOfBlock, K::SelectStartOfDocument},
         [](SendBox& box) { box.model_.moveCursor(0, true); }},
        {{K::MoveToEndOfLine, K::MoveToEndOfBlock, K::MoveToEndOfDocument},
         [](SendBox& box) { box.model_.moveCursor(box.text().size(), false); }},
        {{K::SelectEndOfLine, K::SelectEndOfBlock, K::SelectEndOfDocument},
         [](SendBox& box) { box.model_.moveCursor(box.text().size(), true); }},
        {{K::Delete}, [](SendBox& box) { box.model_.deleteForward(); }},
        {{K::DeleteEndOfWord}, [](SendBox& box) { box.model_.deleteToNextWord(); }},
        {{K::DeleteStartOfWord}, [](SendBox& box) { box.model_.deleteToPreviousWord(); }},
    };
    const auto* bound =
        std::find_if(std::begin(kBindings), std::end(kBindings), [&](const Binding& binding) {
            return std::any_of(binding.keys.begin(), binding.keys.end(),
                               [&](QKeySequence::StandardKey key) { return event->matches(key); });
        });
    if (bound != std::end(kBindings)) {
        bound->act(*this);
    } else if (event->key() == Qt::Key_Backspace &&
               !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        model_.deleteBackward();
    } else if (const QString lineEnd = lineEndOfKey(*event); !lineEnd.isEmpty()) {
        model_.replaceSelection(lineEnd);
    } else if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
               !(event->modifiers() & ~Qt::KeypadModifier)) {
        history_.recall(event->key() == Qt::Key_Up, model_);
    } else if (typesText(*event)) {
        insert(event->text());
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
    model_.replaceAroundCursor(event->replacementStart(), event->replacementLength(),
                               event->commitString());
    preedit_ = event->preeditString();
    invalidateLayout();
    cursorMoved();
    event->accept();
}

QVariant SendBox::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The surrounding text is a stretch around the cursor, never the whole of a huge text.
    constexpr qsizetype kSpan = TextEditModel::kBoundarySpan;
    const qsizetype cursor = cursorPosition();
    const qsizetype around = model_.snapBack(cursor - kSpan);
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
            return cursorRect();
        case Qt::ImFont:
            return font();
        case Qt::ImCursorPosition:
            return QVariant::fromValue(static_cast<int>(cursor - around));
        case Qt::ImAnchorPosition:
            return QVariant::fromValue(static_cast<int>(
                std::clamp<qsizetype>(model_.anchorPosition() - around, 0, 2 * kSpan)));
        case Qt::ImSurroundingText:
            return text().mid(around, model_.snapForward(cursor + kSpan) - around);
        case Qt::ImCurrentSelection:
            return text().mid(selectionStart(), std::min(model_.selectionLength(), 2 * kSpan));
        case Qt::ImHints:
            return QVariant::fromValue(static_cast<int>(Qt::ImhNone));
        default:
            return QWidget::inputMethodQuery(query);
    }
}
