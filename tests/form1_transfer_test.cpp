// Sending and receiving through the real window and its event loop, with a pty as the device.
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>

#include "behaviour_rows.h"
#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "text.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using testing_support::PtyPair;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

// The real window as the shared behaviour rows drive it: clicks and keys through Qt Test, and
// the event loop running while they wait.
class RealWindowDriver : public testing_support::WindowDriver {
public:
    // The form, the report list and the device pointer are held by reference, so they must outlive
    // the driver. The device comes as a reference to the owning pointer because plugging in again
    // puts a new pty into that pointer, and the driver has to follow it.
    RealWindowDriver(testing_support::RecordingForm1& form, const QStringList& reports,
                     std::unique_ptr<PtyPair>& device, std::function<void()> plugIn,
                     std::string path)
        : form_(form),
          reports_(reports),
          device_(device),
          plugIn_(std::move(plugIn)),
          path_(std::move(path)) {}

    // Looked up on each call. A reference kept from before replug() dangles afterwards, because
    // the old pty is destroyed when the new one takes its place.
    PtyPair& device() override { return *device_; }
    std::string devicePath() override { return path_; }
    void replug() override { plugIn_(); }
    void clickConnect() override { QTest::mouseClick(controls(form_).cmdcon, Qt::LeftButton); }
    // Selecting everything and pressing Delete first makes the typed text replace the old one. An
    // empty text therefore just clears the box.
    void typeInSendBox(const std::u16string& text) override {
        SendBox* box = controls(form_).txtenviar;
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, QString::fromStdU16String(text));
    }
    void clickSend() override { QTest::mouseClick(controls(form_).cmdenviar, Qt::LeftButton); }
    // One call presses two keys: the main Return and then the keypad's Enter, which Qt reports as
    // a different key.
    void pressEnterInSendBox() override {
        controls(form_).txtenviar->setFocus();
        QTest::keyClick(controls(form_).txtenviar, Qt::Key_Return);
        QTest::keyClick(controls(form_).txtenviar, Qt::Key_Enter, Qt::KeypadModifier);
    }
    // The condition is tested before the clock, so one that already holds returns true without
    // running any events, and one that comes true during the last pass still counts. The short
    // sleep keeps the wait from spinning, since processEvents() returns at once when nothing is
    // pending.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > limit.count()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }
    std::u16string connectCaption() override {
        return controls(form_).cmdcon->text().toStdU16String();
    }
    bool sendButtonShown() override { return controls(form_).cmdenviar->isVisible(); }
    bool polling() override { return controls(form_).Timer1->isActive(); }
    std::u16string sendBoxText() override {
        return controls(form_).txtenviar->text().toStdU16String();
    }
    std::u16string shown() override { return controls(form_).lblmostrar->text().toStdU16String(); }
    std::u16string everythingShown() override { return form_.shown.toStdU16String(); }
    std::vector<std::u16string> reports() override {
        std::vector<std::u16string> all;
        for (const QString& report : reports_) {
            all.push_back(report.toStdU16String());
        }
        return all;
    }

private:
    testing_support::RecordingForm1& form_;
    const QStringList& reports_;
    std::unique_ptr<PtyPair>& device_;
    std::function<void()> plugIn_;
    std::string path_;
};

class TransferTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing_support::TempDir> dir;
    fs::path link;  // COM1: a stable name that can be pointed at a new pty after an unplug
    std::unique_ptr<PtyPair> device;
    testing_support::WindowUnderTest window;
    // These two are aliases into window, which is declared above them so that its members exist
    // when the references are bound.
    std::unique_ptr<testing_support::RecordingForm1>& form = window.form;
    QStringList& reports = window.reports;

    // The new pty is created while the old one is still open, so the two cannot share a device
    // name. The link is removed first because create_symlink() fails on an existing name; on the
    // first call there is nothing to remove, and fs::remove() accepts that.
    void plugIn() {
        device = std::make_unique<PtyPair>();
        fs::remove(link);
        fs::create_symlink(device->slavePath(), link);
    }

    void clickConnect() { QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton); }
    void clickSend() { QTest::mouseClick(controls(*form).cmdenviar, Qt::LeftButton); }

    // Reads from the device side while the window's event loop keeps running.
    std::string readFromDevice(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::string got;
        QElapsedTimer clock;
        clock.start();
        // The window writes from its event loop, so a plain blocking read here would starve the
        // sender. Asking only for the bytes still missing leaves any surplus for
        // quietDeviceRead(). When the limit passes, the shorter string goes back and the caller's
        // comparison fails.
        while (got.size() < count && clock.elapsed() < limit.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            got += device->read(count - got.size(), 1ms);
        }
        return got;
    }

    // Gives the window 150 ms of running event loop to send anything more, then collects it. An
    // empty result means that nothing followed what was already read.
    std::string quietDeviceRead() {
        QTest::qWait(150);
        return device->readAvailable(50ms);
    }

    // The spy counts only timeouts fired after this call, and the macro runs the event loop while
    // it waits. Getting there shows both that the timer is active and that the loop is not
    // blocked.
    void waitTicks(int ticks) {
        QSignalSpy spy(controls(*form).Timer1, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticks, 5000);
    }

private slots:
    // The rows every window must pass, here through the real one.
    void behaviourRows_data() {
        // The column carries the row's index rather than the row itself, as an int needs no
        // metatype registration. behaviourRows() uses it to look the row up again.
        QTest::addColumn<int>("row");
        const auto& rows = testing_support::behaviourRows();
        for (std::size_t row = 0; row < rows.size(); ++row) {
            QTest::newRow(rows[row].name) << static_cast<int>(row);
        }
    }
    void behaviourRows() {
        QFETCH(int, row);
        RealWindowDriver driver(
            *form, reports, device, [this] { plugIn(); }, link.string());
        testing_support::Findings found;
        testing_support::behaviourRows()[static_cast<std::size_t>(row)].run(driver, found);
        const std::string findings = found.text();
        QVERIFY2(findings.empty(), findings.c_str());
    }

    // The link must exist before the window opens, since it is the port offered at index 0. The
    // caption check at the end stops a test from going on with a port that never opened.
    void init() {
        dir = std::make_unique<testing_support::TempDir>();
        link = *dir / "ttyUSB0";
        plugIn();
        window.open(testing_support::portTable({link.string()}, (*dir / "missing").string()));
        controls(*form).cmbsel->setCurrentIndex(0);
        clickConnect();
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
    }
    // The order is the reverse of init(): the window closes while its device is still there, and
    // the directory holding the link goes last.
    void cleanup() {
        window.close();
        device.reset();
        dir.reset();
    }

    // A modem's command ends in CR: typed as "AT", the CR put in from the send box's menu, and
    // exactly those three bytes reach the device.
    void aLineEndFromTheMenuGoesOutAsTyped_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CR") << "Retorno de carro (CR)" << QByteArray("AT\r");
        QTest::newRow("LF") << "Salto de línea (LF)" << QByteArray("AT\n");
        QTest::newRow("CR LF") << "CR + LF" << QByteArray("AT\r\n");
        QTest::newRow("TAB") << "Tabulador" << QByteArray("AT\t");
    }
    void aLineEndFromTheMenuGoesOutAsTyped() {
        QFETCH(QString, entry);
        QFETCH(QByteArray, bytes);
        SendBox* box = controls(*form).txtenviar;
        box->setFocus();
        QTest::keyClicks(box, "AT");
        // The chosen action belongs to this menu, so the menu has to live until trigger() has run.
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->menu() && action->text().remove('&') == "Insertar") {
                for (QAction* inner : action->menu()->actions()) {
                    // Menu texts can hold a mnemonic mark and, after a tab, a shortcut. Both are
                    // cut off before comparing: "&Tabulador\tCtrl+T" would become "Tabulador".
                    if (inner->text().section('\t', 0, 0).remove('&') == entry) {
                        chosen = inner;
                    }
                }
            }
        }
        QVERIFY2(chosen, qPrintable(entry));
        chosen->trigger();
        clickSend();
        // Two reads are needed to prove an exact match. If the CR row sent "AT\r\n", the first
        // three bytes would still compare equal, and only the quiet read would find the extra LF.
        QCOMPARE(readFromDevice(static_cast<std::size_t>(bytes.size())), bytes.toStdString());
        QCOMPARE(quietDeviceRead(), std::string());
    }

    // Ctrl+Enter is the key for a CR alone, as a modem's commands end.
    void ctrlEnterSendsACrAlone() {
        SendBox* box = controls(*form).txtenviar;
        box->setFocus();
        QTest::keyClicks(box, "AT");
        QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
        clickSend();
        QCOMPARE(readFromDevice(3), std::string("AT\r"));
        QCOMPARE(quietDeviceRead(), std::string());
    }

    // What was sent comes back with Up, and ENVIAR sends it again as it was.
    void upBringsBackWhatWasSent() {
        SendBox* box = controls(*form).txtenviar;
        box->setFocus();
        for (const char* command : {"ATZ\r", "ATI\r"}) {
            box->setText(command);
            clickSend();
            QCOMPARE(readFromDevice(4), std::string(command));
        }
        box->setText(QString());
        QTest::keyClicks(box, "AT+");
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->text(), QString("ATZ\r"));
        clickSend();
        QCOMPARE(readFromDevice(4), std::string("ATZ\r"));
        QTest::keyClick(box, Qt::Key_Up);  // the box still holds what went: one further back
        QCOMPARE(box->text(), QString("ATI\r"));
        box->setText("AT+");
        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(box->text(), QString("AT+"));  // what was being typed
    }

    // A send the line cannot take within a tick: the box's screen reader description says how
    // far it has gone, and goes once everything is out. How the count grows and reads is the
    // terminal's own test.
    void aLongSendShowsItsProgress() {
        SendBox* box = controls(*form).txtenviar;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
        constexpr std::size_t kSize = 1 << 18;
        box->setText(QString(kSize, 'p'));
        clickSend();
        // The device reads nothing yet, so the send waits.
        QTRY_VERIFY(!accessible->text(QAccessible::Description).isEmpty());
        const QString description = accessible->text(QAccessible::Description);
        QVERIFY2(QRegularExpression("^Enviando: [0-9.]+ de 262\\.144 bytes$")
                     .match(description)
                     .hasMatch(),
                 qPrintable(description));
        QCOMPARE(readFromDevice(kSize), std::string(kSize, 'p'));
        QTRY_COMPARE(accessible->text(QAccessible::Description), QString());
    }

    // «Guardar lo recibido…» from the receive box's actions, as a screen reader or the menu
    // gives it: the window says it saves, and the file keeps every read, not only the last.
    void theReceivedBytesAreSavedUntilDejarDeGuardar() {
        const fs::path file = *dir / "sesion.txt";
        window.desktop->onChooseFile = [&] { return QString::fromStdString(file.string()); };
        TailLabel* box = controls(*form).lblmostrar;
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(box)->actionInterface();
        QAction* entry = form->findChild<QAction*>("guardarRecibido");
        QVERIFY(entry && entry->isEnabled() && !entry->isChecked());
        actions->doAction("Guardar lo recibido…");
        QVERIFY(entry->isChecked());
        QCOMPARE(entry->text(), QString("&Dejar de guardar"));
        QVERIFY2(box->accessibleDescription().contains("Guardando lo recibido en «" +
                                                       QString::fromStdString(file.string())),
                 qPrintable(box->accessibleDescription()));
        for (const char* part : {"uno ", "dos ", "tres"}) {
            device->write(part);
            QTRY_COMPARE(box->text(), QString(part));
        }
        actions->doAction("Dejar de guardar");
        QVERIFY(!entry->isChecked());
        QCOMPARE(entry->text(), QString("&Guardar lo recibido…"));
        QCOMPARE(box->accessibleDescription(), QString("Texto recibido del dispositivo"));
        device->write("cuatro");
        QTRY_COMPARE(box->text(), QString("cuatro"));
        std::ifstream in(file, std::ios::binary);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), std::string("uno dos tres"));
        clickConnect();
        QVERIFY(!entry->isEnabled());  // nothing to save while disconnected
        QVERIFY(reports.isEmpty());
    }

    // A tick's bytes reach the box as their text, markup and all as plain text.
    void aTicksBytesReachTheBoxAsTheirText() {
        const QString text = "señor € <b>x</b><img src=\"a.png\">";
        device->write(text.toStdString());
        QTRY_COMPARE(controls(*form).lblmostrar->text(), text);
        const QString shown = controls(*form).lblmostrar->visibleLines().join('\n');
        QVERIFY2(shown.startsWith("señor €"), qPrintable(shown));
        QVERIFY2(shown.endsWith("a.png\">"), qPrintable(shown));
    }

    // Letters, accents, a sign outside the first plane, line breaks and a NUL, pasted into the
    // box: what goes out is the whole text, exactly.
    void aBigPasteGoesOutWholeAndExactly() {
        // The sv suffix takes the length from the literal, so the NUL does not cut it short. A
        // piece is 34 UTF-16 units, the emoji taking two, and the loop stops after 15421 copies,
        // at 524314 units.
        const std::u16string_view piece = u"hola señor 25°C € 😀 fin\r\nlínea\0x "sv;
        std::u16string text;
        while (text.size() < 512 * 1024) {
            text += piece;
        }
        QGuiApplication::clipboard()->setText(QString::fromStdU16String(text));
        controls(*form).txtenviar->setFocus();
        QTest::keyClick(controls(*form).txtenviar, Qt::Key_V, Qt::ControlModifier);
        // Checked before sending, so that a fault in pasting is told apart from one in
        // transmission.
        QVERIFY(form->textToSend() == text);
        clickSend();
        const std::string expected = terminal::toUtf8(text);
        QVERIFY(readFromDevice(expected.size(), 20s) == expected);
    }

    // The running numbers make each stretch of the text different, so a lost, repeated or swapped
    // block shows in the comparison. The device reads nothing until the timer has ticked five
    // times, which proves that the pending bytes do not hold up the event loop; reading then has
    // to empty the queue.
    void aLargeSendNeverFreezesTheWindow() {
        QString text;
        for (int i = 0; text.size() < 256 * 1024; ++i) {
            text += QString::number(i) + ' ';
        }
        controls(*form).txtenviar->setText(text);
        clickSend();
        QVERIFY(form->waitingToBeSent() > 0);  // the device is not reading yet
        waitTicks(5);
        const std::string expected = text.toStdString();
        QCOMPARE(readFromDevice(expected.size()), expected);
        QCOMPARE(form->waitingToBeSent(), std::size_t(0));
    }
};

VINTRALA_WINDOW_TEST_MAIN(TransferTest)
#include "form1_transfer_test.moc"
