// The send box on its own. Its text (editing at both ends of a long text, undo steps, characters
// and words, the texts sent before) is tested on the model, without pixels; the box itself for
// what reaches that model and what shows: the look of a line edit, each key, the clipboard, the
// mouse, input methods, the context menu and what a screen reader sees. The text it gives is
// always the whole text, exactly.
#include "send_box.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>
#include <functional>
#include <memory>
#include <string_view>

#include "arrival_order.h"
#include "control_marks.h"
#include "send_history.h"
#include "tail_label.h"
#include "text_edit_model.h"
#include "widget_test_main.h"

using namespace std::string_view_literals;

namespace {

// Letters, accents, a sign outside the first plane, line breaks and a NUL: all of it must survive.
QString mixedText(qsizetype size) {
    // The `sv` suffix keeps the NUL and what follows it, where a plain pointer would end the text
    // there. The piece is 34 UTF-16 units long, the emoji counting as two. Whole pieces are added,
    // so the result may be longer than `size`: 524288 gives 15421 pieces, 524314 units.
    constexpr std::u16string_view piece = u"hola señor 25°C € 😀 fin\r\nlínea\0x "sv;
    QString text;
    while (text.size() < size) {
        text += QString::fromUtf16(piece.data(), static_cast<qsizetype>(piece.size()));
    }
    return text;
}

// The action of the send box's menu whose text starts with `text`, in the menu or in «Insertar».
QAction* menuAction(QMenu& menu, const QString& text) {
    // Each entry is tried before its own submenu, so "Insertar" finds the entry that opens the
    // submenu. Matching the start of the text, with the mnemonic '&' removed, lets a caller leave
    // out the shortcut that follows a tab. Null means no entry matched.
    for (QAction* action : menu.actions()) {
        if (action->text().remove('&').startsWith(text)) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = menuAction(*action->menu(), text)) {
                return inner;
            }
        }
    }
    return nullptr;
}

// The numbered words make each stretch of the text recognisable, so an edit that lands in the
// wrong place changes the comparison. The text ends in "palabra16239 ", with the space, at 200010
// characters.
QString longText() {
    QString text;
    for (int i = 0; text.size() < 200000; ++i) {
        text += QStringLiteral("palabra%1 ").arg(i);
    }
    return text;
}

// What is done to a model in one row of a table.
using Steps = std::function<void(TextEditModel&)>;

// Each character as a key types it.
void type(TextEditModel& model, const QString& typed) {
    for (const QChar character : typed) {
        model.insert(QString(character));
    }
}

}  // namespace

Q_DECLARE_METATYPE(Steps)

class SendBoxTest : public QObject {
    Q_OBJECT

private:
    // The box where the window has it, and a button to take the focus away from it.
    std::unique_ptr<QWidget> window;
    // Both widgets are children of `window`, which deletes them. The pointers are good between
    // init() and cleanup() and must not be used outside that.
    SendBox* box = nullptr;
    QPushButton* other = nullptr;

private slots:
    void init() {
        window = std::make_unique<QWidget>();
        window->setFixedSize(497, 337);
        box = new SendBox(window.get());
        box->setGeometry(24, 24, 185, 97);
        other = new QPushButton(QStringLiteral("otro"), window.get());
        other->setGeometry(216, 88, 65, 33);
        window->show();
        window->activateWindow();
        // A widget has the keyboard focus only while its window is active, and the cursor and the
        // accessible focus state depend on it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        box->setFocus();
        // The clipboard belongs to the whole application and outlives the window, so what the last
        // test copied has to be removed here.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup() { window.reset(); }

    void looksLikeTheToolkitsLineEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("short") << QString("hola");
        QTest::newRow("wider than the box")
            << QString("Un texto bastante más largo que la caja, con acentos: ñandú");
    }
    // Compares pixel by pixel with a real QLineEdit of the same size. grab() renders each widget
    // by itself, so it does not matter that one lies over the other.
    void looksLikeTheToolkitsLineEdit() {
        QFETCH(QString, text);
        auto* lineEdit = new QLineEdit(window.get());
        lineEdit->setGeometry(box->geometry());
        // A line edit centres its text vertically unless told otherwise, and this box is much
        // taller than one line.
        lineEdit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        lineEdit->setText(text);
        // setText leaves a line edit's cursor at the end, which would scroll the long row to its
        // tail; from position 0 both show the beginning.
        lineEdit->setCursorPosition(0);
        box->setText(text);
        box->setCursorPosition(0);
        other->setFocus();  // neither shows a cursor
        lineEdit->show();
        QCOMPARE(box->grab().toImage(), lineEdit->grab().toImage());
    }

    // QLineEdit stops at 32767 characters by default, while this paste has 524314, with line
    // breaks and NULs among them. Plain QVERIFY keeps a failure from printing the text.
    void aBigPasteIsKeptWhole() {
        const QString text = mixedText(512 * 1024);
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(box->text() == text);
    }

    // Each editing key reaches the text as the toolkit's line edit has it; what each does on any
    // text is the model's, tested below.
    void eachEditingKeyReachesTheText_data() {
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("expected");   // from "uno dos tres", the cursor at its end
        QTest::addColumn<QString>("clipboard");  // null: not looked at
        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers = {};
        };
        auto keys = [](std::initializer_list<Key> pressed, const QString& typed = {}) {
            QTestEventList list;
            for (const Key& key : pressed) {
                list.addKeyClick(key.key, key.modifiers);
            }
            list.addKeyClicks(typed);
            return list;
        };
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        QTest::newRow("End") << keys({{Qt::Key_Home}, {Qt::Key_End}}, "z") << "uno dos tresz"
                             << QString();
        QTest::newRow("Home") << keys({{Qt::Key_Home}}, "z") << "zuno dos tres" << QString();
        QTest::newRow("Backspace") << keys({{Qt::Key_Backspace}}) << "uno dos tre" << QString();
        QTest::newRow("Shift+Backspace")
            << keys({{Qt::Key_Backspace, shift}}) << "uno dos tre" << QString();
        QTest::newRow("Delete") << keys({{Qt::Key_Home}, {Qt::Key_Delete}}) << "no dos tres"
                                << QString();
        QTest::newRow("Right") << keys({{Qt::Key_Home}, {Qt::Key_Right}}, "-") << "u-no dos tres"
                               << QString();
        QTest::newRow("Left") << keys({{Qt::Key_Left}}, "-") << "uno dos tre-s" << QString();
        QTest::newRow("Shift+Left, Ctrl+X")
            << keys({{Qt::Key_Left, shift}, {Qt::Key_Left, shift}, {Qt::Key_X, ctrl}})
            << "uno dos tr"
            << "es";
        QTest::newRow("Shift+Right, Ctrl+C") << keys({{Qt::Key_Home},
                                                      {Qt::Key_Right, shift},
                                                      {Qt::Key_Right, shift},
                                                      {Qt::Key_C, ctrl}})
                                             << "uno dos tres"
                                             << "un";
        QTest::newRow("Ctrl+V") << keys({{Qt::Key_Home},
                                         {Qt::Key_Right, shift},
                                         {Qt::Key_C, ctrl},
                                         {Qt::Key_End},
                                         {Qt::Key_V, ctrl}})
                                << "uno dos tresu" << QString();
        QTest::newRow("Shift+Home") << keys({{Qt::Key_Home, shift}}, "x") << "x" << QString();
        QTest::newRow("Shift+End")
            << keys({{Qt::Key_Home}, {Qt::Key_End, shift}}, "x") << "x" << QString();
        QTest::newRow("Ctrl+A, Ctrl+C")
            << keys({{Qt::Key_A, ctrl}, {Qt::Key_C, ctrl}}) << "uno dos tres"
            << "uno dos tres";
        QTest::newRow("Ctrl+Z") << keys({{Qt::Key_Backspace}, {Qt::Key_Z, ctrl}}) << "uno dos tres"
                                << QString();
        QTest::newRow("Ctrl+Shift+Z")
            << keys({{Qt::Key_Backspace}, {Qt::Key_Z, ctrl}, {Qt::Key_Z, ctrl | shift}})
            << "uno dos tre" << QString();
        QTest::newRow("Ctrl+Left")
            << keys({{Qt::Key_Left, ctrl}}, "-") << "uno dos -tres" << QString();
        QTest::newRow("Ctrl+Right")
            << keys({{Qt::Key_Home}, {Qt::Key_Right, ctrl}}, "-") << "uno -dos tres" << QString();
        QTest::newRow("Ctrl+Shift+Left")
            << keys({{Qt::Key_Left, ctrl | shift}}, "x") << "uno dos x" << QString();
        QTest::newRow("Ctrl+Shift+Right")
            << keys({{Qt::Key_Home}, {Qt::Key_Right, ctrl | shift}}, "x") << "xdos tres"
            << QString();
        QTest::newRow("Ctrl+Backspace")
            << keys({{Qt::Key_Backspace, ctrl}}) << "uno dos " << QString();
        QTest::newRow("Ctrl+Delete")
            << keys({{Qt::Key_Home}, {Qt::Key_Delete, ctrl}}) << "dos tres" << QString();
    }
    void eachEditingKeyReachesTheText() {
        QFETCH(QTestEventList, keys);
        QFETCH(QString, expected);
        QFETCH(QString, clipboard);
        box->setText("uno dos tres");
        keys.simulate(box);
        QCOMPARE(box->text(), expected);
        if (!clipboard.isNull()) {
            QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        }
    }

    // Checks the box's window onto a text of over a million characters: at Home the shown part
    // must be the start of the text, at End it must finish where the text does.
    void thePartInViewFollowsTheCursor() {
        const QString text = mixedText(1024 * 1024);
        box->setText(text);
        QTest::keyClick(box, Qt::Key_Home);
        QVERIFY(text.startsWith(box->shownText()));
        QTest::keyClick(box, Qt::Key_End);
        QVERIFY(text.endsWith(box->shownText().right(10)));
        // The limit keeps the cost of layout tied to the width of the box and not to the length of
        // the text.
        QVERIFY2(box->shownText().size() < 4096, "only what can show is laid out");
        // A click near the right edge lands near the end, not somewhere far into the text.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 10, 8));
        QVERIFY(box->cursorPosition() > text.size() - 100);
    }

    // The first click, at the left edge, gives position 0 and the fixed end of the selection. The
    // second falls to the right of the last letter and so extends it over all ten characters.
    void clicksPlaceTheCursorAndShiftClickSelects() {
        box->setText("hola mundo");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(3, 8));
        QCOMPARE(box->cursorPosition(), qsizetype(0));
        QTest::mouseClick(box, Qt::LeftButton, Qt::ShiftModifier, QPoint(box->width() - 5, 8));
        QCOMPARE(box->selectedText(), QString("hola mundo"));
        // The point lies inside "hola"; a double click takes the word without the space after it.
        QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(box->selectedText(), QString("hola"));
    }

    // An input method first sends provisional text, then commits the result. The commit goes in at
    // position 1 of "año", giving "aúño", and leaves the cursor after the new letter, at 2.
    void inputMethodTextGoesInAtTheCursor() {
        box->setText("año");
        box->setCursorPosition(1);
        QInputMethodEvent composing(QString::fromUtf8("´"), {});
        QApplication::sendEvent(box, &composing);
        QCOMPARE(box->text(), QString("año"));  // still being composed: not in the text
        // This event carries no provisional text, so it also ends the composing begun above.
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("ú"));
        QApplication::sendEvent(box, &commit);
        QCOMPARE(box->text(), QString("aúño"));
        QCOMPARE(box->cursorPosition(), qsizetype(2));
    }

    void contextMenuIsSpanishAndActs() {
        box->setText("hola");
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
        QMap<QString, QAction*> actions;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                // Cuts the shortcut after the tab and the mnemonic '&', leaving the bare label as
                // the key.
                actions[action->text().section('\t', 0, 0).remove('&')] = action;
            }
        }
        // QMap sorts its keys, so the list is alphabetical and says nothing of the order in the
        // menu. The extra parentheses keep the macro from splitting the braces at their commas.
        QCOMPARE(actions.keys(), (QStringList{"Borrar", "Copiar", "Cortar", "Deshacer", "Insertar",
                                              "Pegar", "Rehacer", "Seleccionar todo"}));
        QVERIFY(!actions["Copiar"]->isEnabled());  // nothing selected yet
        actions["Seleccionar todo"]->trigger();
        // A new menu is built now that there is a selection. The first one is deleted here, so the
        // pointers kept in `actions` must not be used from this point on.
        menu.reset(box->createStandardContextMenu());
        for (QAction* action : menu->actions()) {
            if (action->text().remove('&').startsWith("Cortar")) {
                QVERIFY(action->isEnabled());
                action->trigger();
            }
        }
        // Cutting has to do both halves: empty the box and put the text on the clipboard.
        QCOMPARE(box->text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("hola"));
    }

    // A pasted line end, tab or other control character shows as its mark, drawn as the receive
    // box draws it, and takes its own room on the line.
    void aControlCharacterPaintsAsItsMark_data() {
        QTest::addColumn<QChar>("control");
        QTest::newRow("LF") << QChar(u'\n');
        QTest::newRow("CR") << QChar(u'\r');
        QTest::newRow("TAB") << QChar(u'\t');
        QTest::newRow("NUL") << QChar(u'\0');
        QTest::newRow("ESC") << QChar(u'\x1b');
        QTest::newRow("DEL") << QChar(u'\x7f');
        QTest::newRow("CSI") << QChar(u'\x9b');
    }
    // Works in three stages: the character must not look like a space, its room must lie between
    // its neighbours without overlapping them, and the pixels in that room must equal the mark
    // drawn separately.
    void aControlCharacterPaintsAsItsMark() {
        QFETCH(QChar, control);
        other->setFocus();  // no cursor in the grabs
        QGuiApplication::clipboard()->setText(QString("uno") + control + "dos");
        box->setText(QString());
        // Goes in through the clipboard, so the paste itself must leave the character as it is.
        box->paste();
        QCOMPARE(box->text(), QString("uno") + control + "dos");
        const QImage withControl = box->grab().toImage();
        box->setText("uno dos");
        QVERIFY(withControl != box->grab().toImage());  // not painted as a space

        // Puts back the text that was grabbed, so the rectangles measured from here on fit
        // `withControl`. The indexes are u 0, n 1, o 2, the control character 3, then d 4, o 5, s
        // 6.
        box->setText(QString("uno") + control + "dos");
        const QRectF room = box->characterRect(3);
        QVERIFY(box->characterRect(2).right() <= room.left());
        QVERIFY(room.right() <= box->characterRect(4).left());
        QVERIFY2(room.width() >= control_marks::width(control.unicode(), box->font()),
                 qPrintable(QString::number(room.width())));
        // The letters on both sides are painted in their own rooms, and nothing past the last.
        for (qsizetype i : {0, 1, 2, 4, 5, 6}) {
            QVERIFY2(testing_support::inked(withControl, box->characterRect(i).toAlignedRect()),
                     qPrintable(QString::number(i)));
        }
        // Begins one pixel beyond the final "s" and stops short of the right edge, so that the
        // box's frame is not taken for ink.
        const QRect after(QPoint(qCeil(box->characterRect(6).right()) + 1, qFloor(room.top())),
                          QPoint(box->width() - 8, qCeil(room.bottom())));
        QVERIFY(!testing_support::inked(withControl, after));
        // The one drawing of the marks, in the box's colours, is what fills that room.
        QImage expected(room.toAlignedRect().size(), withControl.format());
        expected.fill(box->palette().color(QPalette::Base));
        QPainter painter(&expected);
        // Painted from the image's own corner, because the piece copied out of the grab also
        // starts at zero.
        control_marks::paint(painter, QRectF(QPointF(), room.size()), control.unicode(),
                             box->font(), box->palette().color(QPalette::Text));
        // Painting has to be finished before the image is compared.
        painter.end();
        QCOMPARE(withControl.copy(room.toAlignedRect()), expected);
        // NUL, ESC, DEL and CSI go on to this comparison; the line ends and the tab are left out
        // of it.
        if (control != u'\n' && control != u'\r' && control != u'\t') {
            // The receive box shows it with the same mark.
            TailLabel received;
            // The label gets the box's two colours as its background and text, so a difference in
            // the images comes from the drawing and not from the palette.
            QPalette colours = received.palette();
            colours.setColor(QPalette::Window, box->palette().color(QPalette::Base));
            colours.setColor(QPalette::WindowText, box->palette().color(QPalette::Text));
            received.setPalette(colours);
            received.resize(185, 97);
            received.setText(QString(control));
            // Images in different pixel formats do not compare equal, hence the conversion.
            QCOMPARE(received.grab()
                         .toImage()
                         .copy(received.characterRect(0).toAlignedRect())
                         .convertToFormat(expected.format()),
                     expected);
        }
    }

    // A click on a mark's right half puts the cursor after it, as on a letter's.
    void aClickOnAMarkPlacesTheCursorBesideIt() {
        box->setText(
            "A\x1b"
            "B");
        const QRectF mark = box->characterRect(1);
        QTest::mouseClick(box, Qt::LeftButton, {},
                          QPointF(mark.right() - 2, mark.center().y()).toPoint());
        QCOMPARE(box->cursorPosition(), qsizetype(2));
        QTest::mouseClick(box, Qt::LeftButton, {},
                          QPointF(mark.left() + 2, mark.center().y()).toPoint());
        QCOMPARE(box->cursorPosition(), qsizetype(1));
    }

    void theMenuInsertsLineEndsAndTabs_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CR") << "Retorno de carro (CR)"
                            << "AT\r";
        QTest::newRow("LF") << "Salto de línea (LF)"
                            << "AT\n";
        QTest::newRow("CR LF") << "CR + LF"
                               << "AT\r\n";
        QTest::newRow("tab") << "Tabulador"
                             << "AT\t";
    }
    // Runs each entry of the submenu and checks the text, the cursor and the undo step it makes.
    void theMenuInsertsLineEndsAndTabs() {
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        box->setText(QString());
        // Typed rather than set, so there is a typing step before the insertion with which it
        // could wrongly be merged.
        QTest::keyClicks(box, "AT");
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
        QAction* insert = menuAction(*menu, "Insertar");
        QVERIFY(insert && insert->menu());
        // Looks inside the submenu alone, so the entry is known to be there and not in the main
        // menu.
        QAction* action = menuAction(*insert->menu(), entry);
        QVERIFY(action);
        action->trigger();
        QCOMPARE(box->text(), expected);
        // The cursor ends after everything inserted: 3 for a single character, 4 for CR + LF.
        QCOMPARE(box->cursorPosition(), expected.size());
        // One step to undo, apart from the typing before it.
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("AT"));
    }

    // Qt has separate codes for the main Return key and the keypad's Enter, so both are tried,
    // with and without Shift.
    void shiftEnterInsertsCrLfAndEnterNothing() {
        box->setText("AT");
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(box->text(), QString("AT"));
        QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(box->text(), QString("AT\r\n"));
        QTest::keyClick(box, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        QCOMPARE(box->text(), QString("AT\r\n\r\n"));
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
        QAction* crLf = menuAction(*menu, "CR + LF");
        QVERIFY(crLf);
        // Takes what follows the tab, the part of an entry that names its shortcut.
        QCOMPARE(crLf->text().section('\t', 1), QString("Mayús+Intro"));  // the key, named
    }

    void ctrlEnterInsertsACrAloneAndTheMenuNamesBothKeys() {
        box->setText("AT");
        QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("AT\r"));
        QTest::keyClick(box, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QCOMPARE(box->text(), QString("AT\r\r"));
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("AT\r"));
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
        QAction* cr = menuAction(*menu, "Retorno de carro (CR)");
        QVERIFY(cr);
        QCOMPARE(cr->text().section('\t', 1), QString("Ctrl+Intro"));
    }

    // Every entry of the send box's menu and of «Insertar» has an access key of its own.
    void theMenusEntriesHaveAccessKeys() {
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
        QAction* insert = menuAction(*menu, "Insertar");
        QVERIFY(insert && insert->menu());
        QCOMPARE(insert->text(), QString("&Insertar"));
        QSet<QChar> keys;
        for (QAction* entry : insert->menu()->actions()) {
            const QString text = entry->text().section('\t', 0, 0);
            const qsizetype mark = text.indexOf('&');
            QVERIFY2(mark >= 0 && mark + 1 < text.size(), qPrintable(text));
            keys.insert(text.at(mark + 1).toLower());
        }
        QCOMPARE(keys.size(), insert->menu()->actions().size());
    }

    // Up and Down reach the history, with or without the keypad's modifier; with Shift or Ctrl
    // they do nothing to the text.
    void upAndDownGoThroughWhatWasSent() {
        SendBox fresh;
        fresh.addToHistory("ATZ");
        fresh.addToHistory("ATI");
        QTest::keyClicks(&fresh, "AT+");
        QTest::keyClick(&fresh, Qt::Key_Up);
        QCOMPARE(fresh.text(), QString("ATI"));
        QTest::keyClick(&fresh, Qt::Key_Up, Qt::KeypadModifier);
        QCOMPARE(fresh.text(), QString("ATZ"));
        QTest::keyClick(&fresh, Qt::Key_Up, Qt::ShiftModifier);
        QTest::keyClick(&fresh, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(fresh.text(), QString("ATZ"));
        QTest::keyClick(&fresh, Qt::Key_Down);
        QCOMPARE(fresh.text(), QString("ATI"));
        QTest::keyClick(&fresh, Qt::Key_Down);
        QCOMPARE(fresh.text(), QString("AT+"));
        QCOMPARE(fresh.cursorPosition(), qsizetype(3));
    }

    // A long send's progress: a bar along the foot of the box, inside its frame, as long as the
    // part that has gone, and the same in words for a screen reader.
    void theProgressBarShowsHowMuchHasGone_data() {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::newRow("none yet") << qint64(0) << qint64(1 << 20);
        QTest::newRow("a quarter") << qint64(1 << 18) << qint64(1 << 20);
        QTest::newRow("three quarters") << qint64(3 << 18) << qint64(1 << 20);
        QTest::newRow("all but a byte") << qint64((1 << 20) - 1) << qint64(1 << 20);
    }
    void theProgressBarShowsHowMuchHasGone() {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        box->setText("AT");
        auto barPixels = [&] {
            const QImage image = box->grab().toImage();
            const QColor bar = box->palette().color(QPalette::Highlight);
            int longest = 0;
            for (int y = image.height() / 2; y < image.height(); ++y) {
                int count = 0;
                for (int x = 0; x < image.width(); ++x) {
                    count += image.pixelColor(x, y) == bar ? 1 : 0;
                }
                longest = std::max(longest, count);
            }
            return longest;
        };
        QCOMPARE(barPixels(), 0);
        box->setProgress(sent, total, "Enviando: algo");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        QCOMPARE(accessible->text(QAccessible::Description), QString("Enviando: algo"));
        const int inside = box->width() - 2 * 2;  // the frame and the line edit's margin aside
        const double expected = double(inside) * double(sent) / double(total);
        QVERIFY2(
            std::abs(barPixels() - expected) <= 4,
            qPrintable(QStringLiteral("%1 pixels, %2 expected").arg(barPixels()).arg(expected)));
        box->setProgress(0, 0, {});
        QCOMPARE(barPixels(), 0);
        QCOMPARE(accessible->text(QAccessible::Description), QString());
    }

    // Reads the box through the interfaces assistive programs use, then edits through them too, so
    // the last check shows the change reaching the box itself.
    void screenReaderSeesAnEditableTextWithItsNameAndValue() {
        box->setText("hola");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QCOMPARE(accessible->text(QAccessible::Name), QString("Texto que se envía"));
        QCOMPARE(accessible->text(QAccessible::Value), QString("hola"));
        // The focused state comes from init(), which activated the window and gave the box the
        // focus.
        QVERIFY(accessible->state().editable && accessible->state().focused);
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 4);
        // The end offset is not included: 1 to 3 of "hola" is "ol".
        QCOMPARE(text->text(1, 3), QString("ol"));
        QCOMPARE(text->cursorPosition(), 4);
        QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
        QVERIFY(editable);
        // Offset 4 is the end of "hola", so the insertion appends.
        editable->insertText(4, " mundo");
        QCOMPARE(box->text(), QString("hola mundo"));
    }

    // A screen reader asks where each character is on the screen, to show or magnify it: the
    // room where it is painted, and nothing for one out of view.
    void screenReaderFindsEachCharacterOnTheScreen() {
        other->setFocus();  // no cursor in the grab
        box->setText("uno\tdos");
        QAccessibleTextInterface* text =
            QAccessible::queryAccessibleInterface(box)->textInterface();
        QVERIFY(text);
        const QImage painted = box->grab().toImage();
        const QPoint boxOnScreen = box->mapToGlobal(QPoint(0, 0));
        QRect before;
        for (int i = 0; i < 7; ++i) {
            const QRect onScreen = text->characterRect(i);
            QVERIFY2(!onScreen.isEmpty(), qPrintable(QString::number(i)));
            QVERIFY(QRect(boxOnScreen, box->size()).contains(onScreen));
            QVERIFY2(testing_support::inked(painted, onScreen.translated(-boxOnScreen)),
                     qPrintable(QString::number(i)));
            QVERIFY(before.isNull() || before.center().x() < onScreen.center().x());
            before = onScreen;
        }
        QVERIFY(text->characterRect(7).isEmpty());
        QVERIFY(text->characterRect(-1).isEmpty());
        box->setText(longText());  // the cursor at its end, the start long out of view
        QVERIFY(text->characterRect(0).isEmpty());
        QVERIFY(!text->characterRect(text->characterCount() - 2).isEmpty());
    }

    // The model alone, without pixels: what editing does at both ends of a long text.
    void modelEditsAtBothEndsOfALongText_data() {
        QTest::addColumn<QString>("start");  // the cursor at its end
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("selected");
        const QString l = longText();
        const QString sign = QStringLiteral("😀");
        auto row = [](const char* name, const QString& start, const QString& expected,
                      const QString& selected, Steps steps) {
            QTest::newRow(name) << start << steps << expected << selected;
        };
        row("type at the end", l, l + "z", {}, [](TextEditModel& m) { type(m, "z"); });
        row("type at the start", l, "z" + l, {}, [](TextEditModel& m) {
            m.moveCursor(0, false);
            type(m, "z");
        });
        row("backspace at the end", l, l.chopped(1), {},
            [](TextEditModel& m) { m.deleteBackward(); });
        row("delete at the start", l, l.mid(1), {}, [](TextEditModel& m) {
            m.setCursorPosition(0);
            m.deleteForward();
        });
        row("backspace at the start does nothing", l, l, {}, [](TextEditModel& m) {
            m.setCursorPosition(0);
            m.deleteBackward();
        });
        row("delete at the end does nothing", l, l, {},
            [](TextEditModel& m) { m.deleteForward(); });
        row("two on from the start", l, l.left(2) + "-" + l.mid(2), {}, [](TextEditModel& m) {
            m.setCursorPosition(0);
            m.moveToNextCharacter(false);
            m.moveToNextCharacter(false);
            type(m, "-");
        });
        row("one back from the end", l, l.chopped(1) + "-" + l.right(1), {}, [](TextEditModel& m) {
            m.moveToPreviousCharacter(false);
            type(m, "-");
        });
        row("three selected back from the end", l, l, l.right(3), [](TextEditModel& m) {
            for (int i = 0; i < 3; ++i) {
                m.moveToPreviousCharacter(true);
            }
        });
        row("two selected on from the start", l, l, l.left(2), [](TextEditModel& m) {
            m.setCursorPosition(0);
            m.moveToNextCharacter(true);
            m.moveToNextCharacter(true);
        });
        row("a step without select ends the selection at its end", l, l.left(7) + "-" + l.mid(7),
            {}, [](TextEditModel& m) {
                m.setSelection(3, 4);
                m.moveToNextCharacter(false);
                type(m, "-");
            });
        row("a step back without select ends the selection at its start", l,
            l.left(3) + "-" + l.mid(3), {}, [](TextEditModel& m) {
                m.setSelection(7, -4);
                m.moveToPreviousCharacter(false);
                type(m, "-");
            });
        row("select to the start from the end and type over it", l, "x", {}, [](TextEditModel& m) {
            m.moveCursor(0, true);
            type(m, "x");
        });
        row("select all", l, l, l, [](TextEditModel& m) { m.selectAll(); });
        row("select all and delete", l, QString(), {}, [](TextEditModel& m) {
            m.selectAll();
            m.deleteForward();
        });
        row("undo a delete of everything", l, l, {}, [](TextEditModel& m) {
            m.selectAll();
            m.deleteForward();
            m.undo();
        });
        row("redo it again", l, QString(), {}, [](TextEditModel& m) {
            m.selectAll();
            m.deleteForward();
            m.undo();
            m.redo();
        });
        row("backspace takes a sign outside the first plane whole", l + sign, l, {},
            [](TextEditModel& m) { m.deleteBackward(); });
        row("a step back goes over a sign outside the first plane", l + sign, l + "-" + sign, {},
            [](TextEditModel& m) {
                m.moveToPreviousCharacter(false);
                type(m, "-");
            });
        row("a step back goes over a letter and its accent", QString("cafe\u0301"),
            QString("caf-e\u0301"), {}, [](TextEditModel& m) {
                m.moveToPreviousCharacter(false);
                type(m, "-");
            });
        row("backspace takes an accent typed after its letter alone", QString("cafe\u0301"),
            QString("cafe"), {}, [](TextEditModel& m) { m.deleteBackward(); });
        row("a word back from the end", l,
            l.left(l.lastIndexOf("palabra")) + "-" + l.mid(l.lastIndexOf("palabra")), {},
            [](TextEditModel& m) {
                m.moveToPreviousWord(false);
                type(m, "-");
            });
        row("a word on from the start", l, "palabra0 -" + l.mid(9), {}, [](TextEditModel& m) {
            m.setCursorPosition(0);
            m.moveToNextWord(false);
            type(m, "-");
        });
        row("a word selected back", QString("uno dos tres"), QString("uno dos tres"),
            QString("tres"), [](TextEditModel& m) { m.moveToPreviousWord(true); });
        row("delete to the start of the word", QString("uno dos tres"), QString("uno dos "), {},
            [](TextEditModel& m) { m.deleteToPreviousWord(); });
        row("delete to the start of the next word", QString("uno dos tres"), QString("dos tres"),
            {}, [](TextEditModel& m) {
                m.setCursorPosition(0);
                m.deleteToNextWord();
            });
        row("delete to a word takes the selection instead", QString("uno dos tres"),
            QString("uo dos tres"), {}, [](TextEditModel& m) {
                m.setSelection(1, 1);
                m.deleteToNextWord();
            });
        row("the word at a position", QString("uno dos tres"), QString("uno dos tres"),
            QString("dos"), [](TextEditModel& m) { m.selectWordAt(5); });
        row("the word at its start", QString("uno dos tres"), QString("uno dos tres"),
            QString("dos"), [](TextEditModel& m) { m.selectWordAt(4); });
        // Each control character is one step, CR LF too, as each shows as one mark.
        row("a step back into CR LF stops between them", QString("A\r\nB"), QString("A\r\nB"),
            QString("\r"), [](TextEditModel& m) {
                m.moveToPreviousCharacter(false);
                m.moveToPreviousCharacter(false);
                m.moveToPreviousCharacter(true);
            });
        row("delete takes the CR of a CR LF alone", QString("A\r\nB"), QString("A\nB"), {},
            [](TextEditModel& m) {
                m.setCursorPosition(1);
                m.deleteForward();
            });
        row("backspace takes the LF of a CR LF alone", QString("A\r\nB"), QString("A\rB"), {},
            [](TextEditModel& m) {
                m.setCursorPosition(3);
                m.deleteBackward();
            });
        row("a step on goes over one mark", QString("A\x1b\x1b"), QString("A\x1b\x1b"),
            QString("\x1b"), [](TextEditModel& m) {
                m.setCursorPosition(1);
                m.moveToNextCharacter(true);
            });
    }
    void modelEditsAtBothEndsOfALongText() {
        QFETCH(QString, start);
        QFETCH(Steps, steps);
        QFETCH(QString, expected);
        QFETCH(QString, selected);
        TextEditModel model;
        model.setText(start);
        steps(model);
        QVERIFY2(model.text() == expected,
                 qPrintable(model.text().left(20) + "…" + model.text().right(20)));
        QCOMPARE(model.selectedText(), selected);
    }

    // What one step to undo is, and that redo puts it back.
    void modelUndoesInSteps_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("expected");  // from an empty text
        QTest::addColumn<QString>("afterUndo");
        auto row = [](const char* name, const QString& expected, const QString& afterUndo,
                      Steps steps) { QTest::newRow(name) << steps << expected << afterUndo; };
        row("characters typed one after the other", "hola", "",
            [](TextEditModel& m) { type(m, "hola"); });
        row("a move of the cursor ends the typing", "hola", "ho", [](TextEditModel& m) {
            type(m, "ho");
            m.moveToPreviousCharacter(false);
            m.moveToNextCharacter(false);
            type(m, "la");
        });
        row("a character typed over a selection is a step of its own", "xy", "x",
            [](TextEditModel& m) {
                type(m, "AT");
                m.selectAll();
                type(m, "x");
                type(m, "y");
            });
        row("several characters at once", "AT\r\n", "AT", [](TextEditModel& m) {
            type(m, "AT");
            m.insert("\r\n");
        });
        row("a paste ends the typing", "AT\rx", "AT\r", [](TextEditModel& m) {
            type(m, "AT");
            m.replaceSelection("\r");
            type(m, "x");
        });
        row("each deleted character", "", "A", [](TextEditModel& m) {
            type(m, "AT");
            m.deleteBackward();
            m.deleteBackward();
        });
        row("the whole text replaced", "ATZ", "AT", [](TextEditModel& m) {
            type(m, "AT");
            m.replaceAll("ATZ");
        });
        row("what an input method commits", "añ", "an", [](TextEditModel& m) {
            type(m, "an");
            m.replaceAroundCursor(-1, 1, "ñ");
        });
        row("an edit after an undo forgets what redo had", "b", "", [](TextEditModel& m) {
            type(m, "a");
            m.undo();
            type(m, "b");
            m.redo();
        });
        row("a text set from outside forgets the steps", "b", "b", [](TextEditModel& m) {
            type(m, "a");
            m.setText("b");
        });
    }
    void modelUndoesInSteps() {
        QFETCH(Steps, steps);
        QFETCH(QString, expected);
        QFETCH(QString, afterUndo);
        TextEditModel model;
        steps(model);
        QCOMPARE(model.text(), expected);
        model.undo();
        QCOMPARE(model.text(), afterUndo);
        QCOMPARE(model.cursorPosition(), afterUndo.size());
        model.redo();
        QCOMPARE(model.text(), expected);
    }

    // The box scrolls, paints and tells a screen reader from what the model says changed.
    void modelTellsWhatChanged_data() {
        QTest::addColumn<Steps>("steps");  // on "uno dos", the cursor at its end
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<qsizetype>("inserted");
        QTest::newRow("typed") << Steps([](TextEditModel& m) { type(m, "s"); }) << qsizetype(7)
                               << QString() << qsizetype(1);
        QTest::newRow("a selection replaced") << Steps([](TextEditModel& m) {
            m.setSelection(4, 3);
            m.replaceSelection("tres!");
        }) << qsizetype(4) << QString("dos") << qsizetype(5);
        QTest::newRow("deleted") << Steps([](TextEditModel& m) {
            m.setCursorPosition(0);
            m.deleteForward();
        }) << qsizetype(0) << QString("u")
                                 << qsizetype(0);
        QTest::newRow("undone") << Steps([](TextEditModel& m) {
            m.deleteToPreviousWord();
            m.undo();
        }) << qsizetype(4) << QString()
                                << qsizetype(3);
        QTest::newRow("set") << Steps([](TextEditModel& m) { m.setText("hola"); }) << qsizetype(0)
                             << QString("uno dos") << qsizetype(4);
    }
    void modelTellsWhatChanged() {
        QFETCH(Steps, steps);
        QFETCH(qsizetype, position);
        QFETCH(QString, removed);
        QFETCH(qsizetype, inserted);
        TextEditModel model;
        model.setText("uno dos");
        struct Change {
            qsizetype position;
            QString removed;
            qsizetype inserted;
        };
        std::vector<Change> changes;
        connect(&model, &TextEditModel::textChanged, this,
                [&](qsizetype at, const QString& gone, qsizetype added) {
                    changes.push_back({at, gone, added});
                });
        QSignalSpy moves(&model, &TextEditModel::cursorMoved);
        const quint64 revision = model.revision();
        steps(model);
        QVERIFY(!changes.empty());
        QCOMPARE(changes.back().position, position);
        QCOMPARE(changes.back().removed, removed);
        QCOMPARE(changes.back().inserted, inserted);
        QVERIFY(moves.count() >= qsizetype(changes.size()));
        QVERIFY(model.revision() != revision);
    }

    // Up and Down through the texts sent before, as a shell's history does.
    void historyGoesThroughWhatWasSent_data() {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("keys");  // U Up, D Down, Z undo
        QTest::addColumn<QString>("shown");
        const QStringList three{"ATZ", "ATI", "AT+CSQ"};
        auto row = [](const char* name, const QStringList& sent, const QString& typed,
                      const QString& keys, const QString& shown) {
            QTest::newRow(name) << sent << typed << keys << shown;
        };
        row("Up: the newest", three, "AT+", "U", "AT+CSQ");
        row("Up again: older", three, "AT+", "UU", "ATI");
        row("Up stops at the oldest", three, "AT+", "UUUUU", "ATZ");
        row("Down: newer again", three, "AT+", "UUD", "AT+CSQ");
        row("Down past the newest: what was typed", three, "AT+", "UUDD", "AT+");
        row("Down alone does nothing", three, "AT+", "D", "AT+");
        row("nothing sent yet", {}, "AT+", "U", "AT+");
        row("sent twice in a row: kept once", {"ATZ", "ATI", "ATI"}, "", "UU", "ATZ");
        row("sent again later: kept again", {"ATI", "ATZ", "ATI"}, "", "UU", "ATZ");
        row("an empty send is not kept", {"ATZ", ""}, "", "U", "ATZ");
        row("the text just sent is skipped", three, "AT+CSQ", "U", "ATI");
        row("Undo gives back what was typed", three, "AT+", "UUZ", "AT+CSQ");
        row("Undo of the first Up", three, "AT+", "UZ", "AT+");
        row("line ends come back as sent", {"AT\r", "hola\r\n\tfin"}, "", "U", "hola\r\n\tfin");
        row("one over the bound in characters is not kept",
            {"ATZ", QString(SendHistory::kCharacters + 1, 'x')}, "", "U", "ATZ");
    }
    void historyGoesThroughWhatWasSent() {
        QFETCH(QStringList, sent);
        QFETCH(QString, typed);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        TextEditModel line;
        SendHistory history;
        for (const QString& text : sent) {
            line.setText(text);
            history.add(text);
        }
        line.setText(QString());
        type(line, typed);
        for (const QChar key : keys) {
            if (key == 'Z') {
                line.undo();
            } else {
                history.recall(key == 'U', line);
            }
        }
        QCOMPARE(line.text(), shown);
        QCOMPARE(line.cursorPosition(), shown.size());
    }

    void historyKeepsTheLastHundred() {
        TextEditModel line;
        SendHistory history;
        for (int i = 0; i < 150; ++i) {
            history.add(QStringLiteral("orden %1").arg(i));
        }
        for (int i = 0; i < 200; ++i) {
            history.recall(true, line);
        }
        QCOMPARE(line.text(), QString("orden 50"));
        history.recall(false, line);
        QCOMPARE(line.text(), QString("orden 51"));
    }

    void anEditedEntryIsTheUsersOwnText() {
        TextEditModel line;
        SendHistory history;
        history.add("ATZ");
        history.add("ATI");
        history.recall(true, line);
        type(line, "3");
        QCOMPARE(line.text(), QString("ATI3"));
        history.recall(true, line);
        QCOMPARE(line.text(), QString("ATI"));
        history.recall(false, line);
        QCOMPARE(line.text(), QString("ATI3"));
    }
};

VINTRALA_WIDGET_TEST_MAIN(SendBoxTest)
#include "send_box_test.moc"
