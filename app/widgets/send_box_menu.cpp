// The send box's context menu: the toolkit's line edit entries in the application's language,
// and «Insertar» for the line ends and the tab.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include "send_box.h"

namespace {

QString menuText(const char* source, QKeySequence::StandardKey key) {
    QString text = QCoreApplication::translate("QLineEdit", source);
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    if (!shortcut.isEmpty()) {
        text += u'\t' + shortcut;
    }
    return text;
}

}  // namespace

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
    add("Delete", QKeySequence::UnknownKey, hasSelectedText(),
        [this] { model_.removeSelection(); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll,
        !text().isEmpty() && model_.selectionLength() != text().size(), [this] { selectAll(); });
    menu->addSeparator();
    // Line ends and tabs go into the text itself, where they show as their marks.
    QMenu* insertMenu = menu->addMenu(QStringLiteral("&Insertar"));
    for (const auto& [text, inserted] :
         {std::pair{u"&Retorno de carro (CR)\tCtrl+Intro", u"\r"},
          std::pair{u"&Salto de línea (LF)", u"\n"}, std::pair{u"CR + &LF\tMayús+Intro", u"\r\n"},
          std::pair{u"&Tabulador", u"\t"}}) {
        const QString characters = QString::fromUtf16(inserted);
        insertMenu->addAction(QString::fromUtf16(text), this,
                              [this, characters] { model_.replaceSelection(characters); });
    }
    return menu;
}

void SendBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
