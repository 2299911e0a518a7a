// The keyboard as a user meets it, through the real window with ptys as the devices: Enter on a
// focused button presses it, the receive box's copies are reached with the menu keys, and the
// port that opens is the one the port field names.
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "send_box.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using testing_support::PtyPair;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class KeyboardTest : public QObject {
    Q_OBJECT

private:
    // Holds the links tty1 to tty6 that the window is given as its ports. It is removed last,
    // after the window and the ptys.
    std::unique_ptr<testing_support::TempDir> dir;
    std::array<std::unique_ptr<PtyPair>, 6> devices;  // COM1 to COM6
    testing_support::WindowUnderTest window;
    // An alias of the pointer inside window, not a second owner, so it follows window.open() and
    // window.close() without being set again. window has to be declared before it.
    std::unique_ptr<testing_support::RecordingForm1>& form = window.form;
    QStringList& reports = window.reports;

    // A keyboard reports the keypad's Enter with the keypad modifier and Return without one; the
    // event is built the same way, so code that looks at the modifiers sees what a user would
    // send.
    void press(QWidget* widget, Qt::Key key) {
        QTest::keyClick(widget, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }

    // Replaces the field's whole content: select, delete, then type. The deletion is a step of its
    // own so that an empty text leaves the field empty instead of leaving it as it was.
    void typeInPortField(const QString& text) {
        controls(*form).cmbsel->setFocus();
        QVERIFY(controls(*form).cmbsel->hasFocus());
        controls(*form).cmbsel->lineEdit()->selectAll();
        QTest::keyClick(controls(*form).cmbsel, Qt::Key_Backspace);
        QTest::keyClicks(controls(*form).cmbsel, text);
    }

    // Picks an entry with the mouse; entry counts from 0, so 0 is COM1. The list has to be visible
    // before its item rectangles can be trusted, and the click goes to the viewport because
    // visualRect() answers in viewport coordinates. The last wait keeps the next click from
    // landing while the popup is still open.
    void chooseFromList(int entry) {
        controls(*form).cmbsel->showPopup();
        QAbstractItemView* list = controls(*form).cmbsel->view();
        QTRY_VERIFY(list->isVisible());
        const QRect item = list->visualRect(controls(*form).cmbsel->model()->index(entry, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!list->isVisible());
    }

    void clickConnect() { QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton); }

private slots:
    void init() {
        dir = std::make_unique<testing_support::TempDir>();
        std::vector<std::string> paths;
        for (std::size_t entry = 0; entry < devices.size(); ++entry) {
            devices[entry] = std::make_unique<PtyPair>();
            paths.push_back((*dir / ("tty" + std::to_string(entry + 1))).string());
            // The window opens the link, while processHolds() is asked about the pty behind it.
            fs::create_symlink(devices[entry]->slavePath(), paths.back());
        }
        window.open(testing_support::portTable(paths, {}));
        // Focus checks need an active window: hasFocus() is false in an inactive one, whatever
        // setFocus() asked for.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    // The window closes before the ptys go. The other way round, an open line would lose its
    // device and the window would report a lost connection.
    void cleanup() {
        window.close();
        for (auto& device : devices) {
            device.reset();
        }
        dir.reset();
    }

    void enterOnAFocusedButtonPressesIt_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("Return") << Qt::Key_Return;
        QTest::newRow("keypad Enter") << Qt::Key_Enter;
    }
    // One key does a whole round: it connects, sends and disconnects, with the focus moved to the
    // button concerned before each press. The pty confirms the first two steps, so a changed
    // caption alone is not enough to pass.
    void enterOnAFocusedButtonPressesIt() {
        QFETCH(Qt::Key, key);
        chooseFromList(0);
        controls(*form).cmdcon->setFocus();
        press(controls(*form).cmdcon, key);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(testing_support::processHolds(devices[0]->slavePath()));

        controls(*form).txtenviar->setText("hola");
        // ENVIAR is hidden while disconnected and a hidden widget cannot take the focus, so this
        // part depends on the connection made above.
        controls(*form).cmdenviar->setFocus();
        QVERIFY(controls(*form).cmdenviar->hasFocus());
        press(controls(*form).cmdenviar, key);
        QCOMPARE(devices[0]->read(4), std::string("hola"));

        controls(*form).cmdcon->setFocus();
        press(controls(*form).cmdcon, key);
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QVERIFY(reports.isEmpty());
        // These properties are what let a dialog press a button when Enter is typed in another
        // field. With both off, the presses above can be put down to the focus.
        for (QPushButton* button : {controls(*form).cmdcon, controls(*form).cmdenviar}) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
    }

    // Called from here, the other data function fills this test's table, so both tests run with
    // the same two keys.
    void enterInTheSendBoxPressesNoButton_data() { enterOnAFocusedButtonPressesIt_data(); }
    void enterInTheSendBoxPressesNoButton() {
        QFETCH(Qt::Key, key);
        chooseFromList(0);
        clickConnect();
        QSignalSpy sendClicks(controls(*form).cmdenviar, &QPushButton::clicked);
        controls(*form).txtenviar->setText("hola");
        controls(*form).txtenviar->setFocus();
        press(controls(*form).txtenviar, key);
        // Nothing is expected to happen, so there is no condition to wait for. 150 ms spans two
        // ticks of the 60 ms Timer1, enough for a send put off to a tick to show up.
        QTest::qWait(150);
        QCOMPARE(devices[0]->readAvailable(50ms), std::string());
        QCOMPARE(sendClicks.count(), 0);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
    }

    // The receive box never takes the focus; its menu comes from the Menu key or Shift+F10 on a
    // button, and inside the send box's own menu, keys sent to the window as a keyboard would.
    void menuKeysReachTheReceiveBoxsCopies_data() {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("hex");
        QTest::newRow("Menu on CONECTAR") << "cmdcon" << int(Qt::Key_Menu) << false << false;
        QTest::newRow("Shift+F10 on CONECTAR") << "cmdcon" << int(Qt::Key_F10) << true << true;
        QTest::newRow("Menu on ENVIAR") << "cmdenviar" << int(Qt::Key_Menu) << false << true;
        QTest::newRow("Menu in the send box") << "txtenviar" << int(Qt::Key_Menu) << false << false;
        QTest::newRow("Shift+F10 in the send box")
            << "txtenviar" << int(Qt::Key_F10) << true << true;
    }
    void menuKeysReachTheReceiveBoxsCopies() {
        QFETCH(QString, focused);
        QFETCH(int, key);
        QFETCH(bool, shift);
        QFETCH(bool, hex);
        controls(*form).cmbsel->setCurrentIndex(0);
        clickConnect();
        devices[0]->write("hola\r\n");
        QTRY_COMPARE(controls(*form).lblmostrar->text(), QString("hola\r\n"));
        controls(*form).txtenviar->setText("no esto");
        QApplication::clipboard()->clear();
        auto* control = form->findChild<QWidget*>(focused);
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());

        QTest::keyClick(form->windowHandle(), static_cast<Qt::Key>(key),
                        shift ? Qt::ShiftModifier : Qt::NoModifier);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        auto shownMenus = [] {
            const QWidgetList all = QApplication::topLevelWidgets();
            return std::count_if(all.begin(), all.end(), [](QWidget* widget) {
                return qobject_cast<QMenu*>(widget) && widget->isVisible();
            });
        };
        QCOMPARE(shownMenus(), 1);
        if (focused == "txtenviar") {
            // The send box's own menu, with the receive box's after it.
            const QList<QAction*> entries = menu->actions();
            QVERIFY(std::any_of(entries.begin(), entries.end(),
                                [](QAction* entry) { return entry->text().contains("Insertar"); }));
            QCOMPARE(entries.last()->text(), QString("Reci&bido"));
            QVERIFY(entries.last()->menu());
            QTest::keyClick(menu, Qt::Key_Up);  // from the top round to the last entry
            QCOMPARE(menu->activeAction(), entries.last());
            QTest::keyClick(menu, Qt::Key_Right);
            QTRY_VERIFY(QApplication::activePopupWidget() == entries.last()->menu());
            menu = entries.last()->menu();
        }
        QStringList entries;
        for (const QAction* entry : menu->actions()) {
            entries << entry->text();
        }
        QCOMPARE(entries,
                 (QStringList{"&Copiar", "Copiar como &hexadecimal", "&Guardar lo recibido…"}));
        if (!menu->activeAction()) {  // a submenu opened from the keyboard starts on its first
            QTest::keyClick(menu, Qt::Key_Down);
        }
        QCOMPARE(menu->activeAction(), menu->actions().first());
        if (hex) {
            QTest::keyClick(menu, Qt::Key_Down);
        }
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(QApplication::clipboard()->text(),
                 hex ? QString("68 6F 6C 61 0D 0A") : QString("hola\r\n"));
        QCOMPARE(form->focusWidget(), control);
        QCOMPARE(controls(*form).txtenviar->text(), QString("no esto"));
    }

    // Enter must work in addition to Space, Qt's usual key for a button. Entry 2 is COM3, hence
    // devices[2].
    void spaceStillPressesAFocusedButton() {
        chooseFromList(2);
        controls(*form).cmdcon->setFocus();
        QTest::keyClick(controls(*form).cmdcon, Qt::Key_Space);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(testing_support::processHolds(devices[2]->slavePath()));
    }

    // With nothing chosen, the first Down in the open list lands on COM1, and Enter chooses it.
    void theFirstDownInTheOpenListLandsOnTheFirstEntry_data() {
        QTest::addColumn<int>("downs");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("one Down") << 1 << "COM1";
        QTest::newRow("two Downs") << 2 << "COM2";
        QTest::newRow("six Downs") << 6 << "COM6";
        QTest::newRow("seven Downs stay on the last") << 7 << "COM6";
    }
    // Alt+Down opens the list without choosing; a plain Down on the closed field would already
    // change the entry. The Downs then go to the list itself. With six entries, the seventh Down
    // has nowhere to go and COM6 stays current.
    void theFirstDownInTheOpenListLandsOnTheFirstEntry() {
        QFETCH(int, downs);
        QFETCH(QString, chosen);
        QComboBox* cmbsel = controls(*form).cmbsel;
        QCOMPARE(cmbsel->currentIndex(), -1);
        cmbsel->setFocus();
        QTest::keyClick(cmbsel, Qt::Key_Down, Qt::AltModifier);
        QAbstractItemView* list = cmbsel->view();
        QTRY_VERIFY(list->isVisible());
        for (int down = 0; down < downs; ++down) {
            QTest::keyClick(list, Qt::Key_Down);
        }
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(cmbsel->currentText(), chosen);
        clickConnect();
        // The last character gives the device: "COM6" ends in 6, and 6 - 1 is index 5.
        QVERIFY(testing_support::processHolds(
            devices[static_cast<std::size_t>(chosen.back().digitValue() - 1)]->slavePath()));
    }

    // A device pulled while ENVIAR has the focus: the focus goes to CONECTAR, not into the send
    // box with all its text selected, where one key would replace it.
    void aLostLineTakesTheFocusFromEnviarToConectar() {
        controls(*form).cmbsel->setCurrentIndex(0);
        clickConnect();
        controls(*form).txtenviar->setText("hola");
        controls(*form).cmdenviar->setFocus();
        QCOMPARE(QApplication::focusWidget(), controls(*form).cmdenviar);
        devices[0]->unplug();
        QTRY_COMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(reports.size(), 1);
        QCOMPARE(QApplication::focusWidget(), controls(*form).cmdcon);
        // When the focused widget is hidden, Qt passes the focus along the tab chain, which leads
        // from ENVIAR round to the send box, and a line edit entered that way selects its text.
        QVERIFY(!controls(*form).txtenviar->hasSelectedText());
        QCOMPARE(controls(*form).txtenviar->text(), QString("hola"));
    }

    // Typing in the send box when the line goes: the focus stays where the user is.
    void aLostLineLeavesTheFocusInTheSendBox() {
        controls(*form).cmbsel->setCurrentIndex(0);
        clickConnect();
        controls(*form).txtenviar->setFocus();
        QTest::keyClicks(controls(*form).txtenviar, "hola");
        QCOMPARE(QApplication::focusWidget(), controls(*form).txtenviar);
        devices[0]->unplug();
        QTRY_COMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(QApplication::focusWidget(), controls(*form).txtenviar);
        QVERIFY(!controls(*form).txtenviar->hasSelectedText());
    }

    // Whatever the field holds when CONECTAR is clicked decides the port: an entry's text, in
    // any case, opens that entry; any other text opens nothing and says what was typed.
    void thePortFieldNamesThePortThatOpens_data() {
        // The two choices are list positions counted from 0, while opened is a COM number counted
        // from 1: a 3 in the first column is COM4, a 3 in opened is COM3.
        QTest::addColumn<int>("chosenFirst");  // from the list before typing, -1 for none
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("chosenAfter");  // from the list after typing, -1 for none
        QTest::addColumn<int>("opened");       // COM number, 0 when nothing may open
        QTest::addColumn<QString>("said");     // how the message starts when nothing opens
        const QString none = "No ha elegido ningún puerto";
        QTest::newRow("COM9 over COM4") << 3 << "COM9" << -1 << 0 << "\"COM9\" no está en la lista";
        QTest::newRow("lower case com4") << -1 << "com4" << -1 << 4 << QString();
        QTest::newRow("mixed case Com3 over COM1") << 0 << "Com3" << -1 << 3 << QString();
        QTest::newRow("COM4 with a trailing space")
            << 3 << "COM4 " << -1 << 0 << "\"COM4 \" no está en la lista";
        // An empty string is not a null one: "" clears the field, while the QString() of the next
        // row leaves it untouched.
        QTest::newRow("empty field") << 3 << "" << -1 << 0 << none;
        QTest::newRow("the starting hyphens") << -1 << QString() << -1 << 0 << none;
        QTest::newRow("COM4 typed after COM2 was chosen") << 1 << "COM4" << -1 << 4 << QString();
        QTest::newRow("a choice from the list after typing") << -1 << "COM9" << 1 << 2 << QString();
        QTest::newRow("the list alone") << 4 << QString() << -1 << 5 << QString();
    }
    // Up to three steps set the field: a choice with one connection made and ended, typed text,
    // and a later choice. One click on CONECTAR then has to open the expected pty, or none and
    // give one message.
    void thePortFieldNamesThePortThatOpens() {
        QFETCH(int, chosenFirst);
        QFETCH(QString, typed);
        QFETCH(int, chosenAfter);
        QFETCH(int, opened);
        QFETCH(QString, said);
        if (chosenFirst >= 0) {
            chooseFromList(chosenFirst);
            // Connected and disconnected once, as a user who comes back to the field would be.
            clickConnect();
            QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
            clickConnect();
            QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        }
        if (!typed.isNull()) {
            typeInPortField(typed);
        }
        if (chosenAfter >= 0) {
            chooseFromList(chosenAfter);
        }
        // Taken before the click, to show at the end that neither connecting nor refusing rewrites
        // the field.
        const QString field = controls(*form).cmbsel->currentText();
        clickConnect();
        if (opened == 0) {
            QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
            for (const auto& device : devices) {
                QVERIFY(!testing_support::processHolds(device->slavePath()));
            }
            QCOMPARE(reports.size(), 1);
            QVERIFY2(reports.first().startsWith(said), qPrintable(reports.first()));
        } else {
            QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
            QVERIFY(testing_support::processHolds(
                devices[static_cast<std::size_t>(opened - 1)]->slavePath()));
            QVERIFY(reports.isEmpty());
            // A byte from the device must reach the receive box, which shows that the line is
            // being read as well as held open.
            const std::string probe = "?";
            devices[static_cast<std::size_t>(opened - 1)]->write(probe);
            QTRY_COMPARE(controls(*form).lblmostrar->text(), QString("?"));
        }
        // The field still says what it said when the button was clicked, and it names the port
        // that is open, if any.
        QCOMPARE(controls(*form).cmbsel->currentText(), field);
        // Compared in upper case because the field may hold "com4" or "Com3", which open COM4 and
        // COM3.
        if (opened > 0) {
            QCOMPARE(controls(*form).cmbsel->currentText().toUpper(),
                     QStringLiteral("COM%1").arg(opened));
        }
        // Text that names no port must not have been added to the list as a new entry.
        QCOMPARE(controls(*form).cmbsel->count(), 6);
    }
};

VINTRALA_WINDOW_TEST_MAIN(KeyboardTest)
#include "form1_keyboard_test.moc"
