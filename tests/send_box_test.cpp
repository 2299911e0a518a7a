// The send box as the user meets it, on its own: the look of a line edit, editing keys at both
// ends of a long text, the clipboard, the mouse, input methods, the context menu and what a
// screen reader sees. The text it gives is always the whole text, exactly.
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
#include <QTest>
#include <QtMath>
#include <memory>
#include <string_view>

#include "arrival_order.h"
#include "control_marks.h"
#include "tail_label.h"
#include "widget_test_main.h"

using namespace std::string_view_literals;

namespace {

// Letters, accents, a sign outside the first plane, line breaks and a NUL: all of it must survive.
QString mixedText(qsizetype size) {
    constexpr std::u16string_view piece = u"hola señor 25°C € 😀 fin\r\nlínea\0x "sv;
    QString text;
    while (text.size() < size) {
        text += QString::fromUtf16(piece.data(), static_cast<qsizetype>(piece.size()));
    }
    return text;
}

// The action of the send box's menu whose text starts with `text`, in the menu or in «Insertar».
QAction* menuAction(QMenu& menu, const QString& text) {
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

QString longText() {
    QString text;
    for (int i = 0; text.size() < 200000; ++i) {
        text += QStringLiteral("palabra%1 ").arg(i);
    }
    return text;
}

}  // namespace

class SendBoxTest : public QObject {
    Q_OBJECT

private:
    // The box where the window has it, and a button to take the focus away from it.
    std::unique_ptr<QWidget> window;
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
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        box->setFocus();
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
    void looksLikeTheToolkitsLineEdit() {
        QFETCH(QString, text);
        auto* lineEdit = new QLineEdit(window.get());
        lineEdit->setGeometry(box->geometry());
        lineEdit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        lineEdit->setText(text);
        lineEdit->setCursorPosition(0);
        box->setText(text);
        box->setCursorPosition(0);
        other->setFocus();  // neither shows a cursor
        lineEdit->show();
        QCOMPARE(box->grab().toImage(), lineEdit->grab().toImage());
    }

    void aBigPasteIsKeptWhole() {
        const QString text = mixedText(512 * 1024);
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(box->text() == text);
    }

    void editingKeysWorkAtBothEndsOfALongText_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("clipboard");  // null: not looked at
        const QString l = longText();
        auto keys = [] { return QTestEventList(); };
        auto k = [](QTestEventList list, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
            list.addKeyClick(key, mods);
            return list;
        };
        auto t = [](QTestEventList list, const QString& typed) {
            list.addKeyClicks(typed);
            return list;
        };
        QTest::newRow("type at the end")
            << l << t(k(keys(), Qt::Key_End), "z") << l + "z" << QString();
        QTest::newRow("type at the start")
            << l << t(k(keys(), Qt::Key_Home), "z") << "z" + l << QString();
        QTest::newRow("backspace at the end")
            << l << k(k(keys(), Qt::Key_End), Qt::Key_Backspace) << l.chopped(1) << QString();
        QTest::newRow("delete at the start")
            << l << k(k(keys(), Qt::Key_Home), Qt::Key_Delete) << l.mid(1) << QString();
        QTest::newRow("backspace at the start does nothing")
            << l << k(k(keys(), Qt::Key_Home), Qt::Key_Backspace) << l << QString();
        QTest::newRow("delete at the end does nothing")
            << l << k(k(keys(), Qt::Key_End), Qt::Key_Delete) << l << QString();
        QTest::newRow("right twice then type")
            << l << t(k(k(k(keys(), Qt::Key_Home), Qt::Key_Right), Qt::Key_Right), "-")
            << l.left(2) + "-" + l.mid(2) << QString();
        QTest::newRow("left at the end then type")
            << l << t(k(k(keys(), Qt::Key_End), Qt::Key_Left), "-")
            << l.chopped(1) + "-" + l.right(1) << QString();
        QTest::newRow("shift+left and cut at the end")
            << l
            << k(k(k(k(k(keys(), Qt::Key_End), Qt::Key_Left, Qt::ShiftModifier), Qt::Key_Left,
                     Qt::ShiftModifier),
                   Qt::Key_Left, Qt::ShiftModifier),
                 Qt::Key_X, Qt::ControlModifier)
            << l.chopped(3) << l.right(3);
        QTest::newRow("shift+right and copy at the start")
            << l
            << k(k(k(k(keys(), Qt::Key_Home), Qt::Key_Right, Qt::ShiftModifier), Qt::Key_Right,
                   Qt::ShiftModifier),
                 Qt::Key_C, Qt::ControlModifier)
            << l << l.left(2);
        QTest::newRow("shift+home from the end replaces everything")
            << l << t(k(k(keys(), Qt::Key_End), Qt::Key_Home, Qt::ShiftModifier), "x") << "x"
            << QString();
        QTest::newRow("select all and copy")
            << l << k(k(keys(), Qt::Key_A, Qt::ControlModifier), Qt::Key_C, Qt::ControlModifier)
            << l << l;
        QTest::newRow("select all and delete")
            << l << k(k(keys(), Qt::Key_A, Qt::ControlModifier), Qt::Key_Delete) << QString()
            << QString();
        QTest::newRow("undo a delete of everything")
            << l
            << k(k(k(keys(), Qt::Key_A, Qt::ControlModifier), Qt::Key_Delete), Qt::Key_Z,
                 Qt::ControlModifier)
            << l << QString();
        QTest::newRow("redo it again")
            << l
            << k(k(k(k(keys(), Qt::Key_A, Qt::ControlModifier), Qt::Key_Delete), Qt::Key_Z,
                   Qt::ControlModifier),
                 Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)
            << QString() << QString();
        QTest::newRow("typing is one step to undo")
            << l << k(t(k(keys(), Qt::Key_End), "hola"), Qt::Key_Z, Qt::ControlModifier) << l
            << QString();
        QTest::newRow("backspace takes a sign outside the first plane whole")
            << l + "😀" << k(k(keys(), Qt::Key_End), Qt::Key_Backspace) << l << QString();
        QTest::newRow("left steps over a sign outside the first plane")
            << l + "😀" << t(k(k(keys(), Qt::Key_End), Qt::Key_Left), "-") << l + "-😀" << QString();
        QTest::newRow("ctrl+left goes to the start of the last word")
            << QString("uno dos tres")
            << t(k(k(keys(), Qt::Key_End), Qt::Key_Left, Qt::ControlModifier), "-")
            << QString("uno dos -tres") << QString();
        QTest::newRow("ctrl+right goes to the start of the next word")
            << QString("uno dos tres")
            << t(k(k(keys(), Qt::Key_Home), Qt::Key_Right, Qt::ControlModifier), "-")
            << QString("uno -dos tres") << QString();
    }
    void editingKeysWorkAtBothEndsOfALongText() {
        QFETCH(QString, start);
        QFETCH(QTestEventList, keys);
        QFETCH(QString, expected);
        QFETCH(QString, clipboard);
        box->setText(start);
        keys.simulate(box);
        QVERIFY2(box->text() == expected,
                 qPrintable(box->text().left(20) + "…" + box->text().right(20)));
        if (!clipboard.isNull()) {
            QVERIFY(QGuiApplication::clipboard()->text() == clipboard);
        }
    }

    void thePartInViewFollowsTheCursor() {
        const QString text = mixedText(1024 * 1024);
        box->setText(text);
        QTest::keyClick(box, Qt::Key_Home);
        QVERIFY(text.startsWith(box->shownText()));
        QTest::keyClick(box, Qt::Key_End);
        QVERIFY(text.endsWith(box->shownText().right(10)));
        QVERIFY2(box->shownText().size() < 4096, "only what can show is laid out");
        // A click near the right edge lands near the end, not somewhere far into the text.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 10, 8));
        QVERIFY(box->cursorPosition() > text.size() - 100);
    }

    void clicksPlaceTheCursorAndShiftClickSelects() {
        box->setText("hola mundo");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(3, 8));
        QCOMPARE(box->cursorPosition(), qsizetype(0));
        QTest::mouseClick(box, Qt::LeftButton, Qt::ShiftModifier, QPoint(box->width() - 5, 8));
        QCOMPARE(box->selectedText(), QString("hola mundo"));
        QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(box->selectedText(), QString("hola"));
    }

    void inputMethodTextGoesInAtTheCursor() {
        box->setText("año");
        box->setCursorPosition(1);
        QInputMethodEvent composing(QString::fromUtf8("´"), {});
        QApplication::sendEvent(box, &composing);
        QCOMPARE(box->text(), QString("año"));  // still being composed: not in the text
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
                actions[action->text().section('\t', 0, 0).remove('&')] = action;
            }
        }
        QCOMPARE(actions.keys(), (QStringList{"Borrar", "Copiar", "Cortar", "Deshacer", "Insertar",
                                              "Pegar", "Rehacer", "Seleccionar todo"}));
        QVERIFY(!actions["Copiar"]->isEnabled());  // nothing selected yet
        actions["Seleccionar todo"]->trigger();
        menu.reset(box->createStandardContextMenu());
        for (QAction* action : menu->actions()) {
            if (action->text().remove('&').startsWith("Cortar")) {
                QVERIFY(action->isEnabled());
                action->trigger();
            }
        }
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
    void aControlCharacterPaintsAsItsMark() {
        QFETCH(QChar, control);
        other->setFocus();  // no cursor in the grabs
        QGuiApplication::clipboard()->setText(QString("uno") + control + "dos");
        box->setText(QString());
        box->paste();
        QCOMPARE(box->text(), QString("uno") + control + "dos");
        const QImage withControl = box->grab().toImage();
        box->setText("uno dos");
        QVERIFY(withControl != box->grab().toImage());  // not painted as a space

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
        const QRect after(QPoint(qCeil(box->characterRect(6).right()) + 1, qFloor(room.top())),
                          QPoint(box->width() - 8, qCeil(room.bottom())));
        QVERIFY(!testing_support::inked(withControl, after));
        // The one drawing of the marks, in the box's colours, is what fills that room.
        QImage expected(room.toAlignedRect().size(), withControl.format());
        expected.fill(box->palette().color(QPalette::Base));
        QPainter painter(&expected);
        control_marks::paint(painter, QRectF(QPointF(), room.size()), control.unicode(),
                             box->font(), box->palette().color(QPalette::Text));
        painter.end();
        QCOMPARE(withControl.copy(room.toAlignedRect()), expected);
        if (control != u'\n' && control != u'\r' && control != u'\t') {
            // The receive box shows it with the same mark.
            TailLabel received;
            QPalette colours = received.palette();
            colours.setColor(QPalette::Window, box->palette().color(QPalette::Base));
            colours.setColor(QPalette::WindowText, box->palette().color(QPalette::Text));
            received.setPalette(colours);
            received.resize(185, 97);
            received.setText(QString(control));
            QCOMPARE(received.grab()
                         .toImage()
                         .copy(received.characterRect(0).toAlignedRect())
                         .convertToFormat(expected.format()),
                     expected);
        }
    }

    // Each mark is one character for the cursor, the selection, deleting and undo.
    void aMarkIsOneCharacter() {
        box->setText("A\r\nB");
        QTest::keyClick(box, Qt::Key_Left);
        QTest::keyClick(box, Qt::Key_Left);
        QCOMPARE(box->cursorPosition(), qsizetype(2));  // between the CR and the LF
        QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(box->selectedText(), QString("\r"));
        QTest::keyClick(box, Qt::Key_Delete);
        QCOMPARE(box->text(), QString("A\nB"));
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("A\r\nB"));
        box->setCursorPosition(3);
        QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(box->text(), QString("A\rB"));
        // A click on a mark's right half puts the cursor after it.
        box->setText(
            "A\x1b"
            "B");
        const QRectF mark = box->characterRect(1);
        QTest::mouseClick(box, Qt::LeftButton, {},
                          QPointF(mark.right() - 2, mark.center().y()).toPoint());
        QCOMPARE(box->cursorPosition(), qsizetype(2));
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
    void theMenuInsertsLineEndsAndTabs() {
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        box->setText(QString());
        QTest::keyClicks(box, "AT");
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
        QAction* insert = menuAction(*menu, "Insertar");
        QVERIFY(insert && insert->menu());
        QAction* action = menuAction(*insert->menu(), entry);
        QVERIFY(action);
        action->trigger();
        QCOMPARE(box->text(), expected);
        QCOMPARE(box->cursorPosition(), expected.size());
        // One step to undo, apart from the typing before it.
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(box->text(), QString("AT"));
    }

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

    // Up and Down go through the texts sent before, as a shell's history does.
    void upAndDownGoThroughWhatWasSent_data() {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("keys");  // U Up, D Down, Z Ctrl+Z
        QTest::addColumn<QString>("shown");
        const QStringList three{"ATZ", "ATI", "AT+CSQ"};
        QTest::newRow("Up: the newest") << three << "AT+"
                                        << "U"
                                        << "AT+CSQ";
        QTest::newRow("Up again: older") << three << "AT+"
                                         << "UU"
                                         << "ATI";
        QTest::newRow("Up stops at the oldest") << three << "AT+"
                                                << "UUUUU"
                                                << "ATZ";
        QTest::newRow("Down: newer again") << three << "AT+"
                                           << "UUD"
                                           << "AT+CSQ";
        QTest::newRow("Down past the newest: what was typed") << three << "AT+"
                                                              << "UUDD"
                                                              << "AT+";
        QTest::newRow("Down alone does nothing") << three << "AT+"
                                                 << "D"
                                                 << "AT+";
        QTest::newRow("nothing sent yet") << QStringList() << "AT+"
                                          << "U"
                                          << "AT+";
        QTest::newRow("sent twice in a row: kept once") << QStringList{"ATZ", "ATI", "ATI"} << ""
                                                        << "UU"
                                                        << "ATZ";
        QTest::newRow("sent again later: kept again") << QStringList{"ATI", "ATZ", "ATI"} << ""
                                                      << "UU"
                                                      << "ATZ";
        QTest::newRow("an empty send is not kept") << QStringList{"ATZ", ""} << ""
                                                   << "U"
                                                   << "ATZ";
        QTest::newRow("the text just sent is skipped") << three << "AT+CSQ"
                                                       << "U"
                                                       << "ATI";
        QTest::newRow("Undo gives back what was typed") << three << "AT+"
                                                        << "UUZ"
                                                        << "AT+CSQ";
        QTest::newRow("Undo of the first Up") << three << "AT+"
                                              << "UZ"
                                              << "AT+";
        QTest::newRow("line ends come back as sent") << QStringList{"AT\r", "hola\r\n\tfin"} << ""
                                                     << "U"
                                                     << "hola\r\n\tfin";
    }
    void upAndDownGoThroughWhatWasSent() {
        QFETCH(QStringList, sent);
        QFETCH(QString, typed);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        SendBox fresh;
        fresh.show();
        for (const QString& text : sent) {
            fresh.setText(text);
            fresh.addToHistory(text);
        }
        fresh.setText(QString());
        QTest::keyClicks(&fresh, typed);
        for (const QChar key : keys) {
            if (key == 'Z') {
                QTest::keyClick(&fresh, Qt::Key_Z, Qt::ControlModifier);
            } else {
                QTest::keyClick(&fresh, key == 'U' ? Qt::Key_Up : Qt::Key_Down);
            }
        }
        QCOMPARE(fresh.text(), shown);
        QCOMPARE(fresh.cursorPosition(), shown.size());
    }

    void theHistoryKeepsTheLastHundred() {
        SendBox fresh;
        for (int i = 0; i < 150; ++i) {
            fresh.addToHistory(QStringLiteral("orden %1").arg(i));
        }
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(&fresh, Qt::Key_Up);
        }
        QCOMPARE(fresh.text(), QString("orden 50"));
        QTest::keyClick(&fresh, Qt::Key_Down);
        QCOMPARE(fresh.text(), QString("orden 51"));
    }

    void anEditedEntryIsTheUsersOwnText() {
        SendBox fresh;
        fresh.addToHistory("ATZ");
        fresh.addToHistory("ATI");
        QTest::keyClick(&fresh, Qt::Key_Up);
        QTest::keyClicks(&fresh, "3");
        QCOMPARE(fresh.text(), QString("ATI3"));
        QTest::keyClick(&fresh, Qt::Key_Up);
        QCOMPARE(fresh.text(), QString("ATI"));
        QTest::keyClick(&fresh, Qt::Key_Down);
        QCOMPARE(fresh.text(), QString("ATI3"));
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

    void screenReaderSeesAnEditableTextWithItsNameAndValue() {
        box->setText("hola");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QCOMPARE(accessible->text(QAccessible::Name), QString("Texto que se envía"));
        QCOMPARE(accessible->text(QAccessible::Value), QString("hola"));
        QVERIFY(accessible->state().editable && accessible->state().focused);
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 4);
        QCOMPARE(text->text(1, 3), QString("ol"));
        QCOMPARE(text->cursorPosition(), 4);
        QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
        QVERIFY(editable);
        editable->insertText(4, " mundo");
        QCOMPARE(box->text(), QString("hola mundo"));
    }
};

VINTRALA_WIDGET_TEST_MAIN(SendBoxTest)
#include "send_box_test.moc"
