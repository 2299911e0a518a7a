// The connection toggle through the real window, with pseudo-terminals standing in for COM1..COM6.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "form1.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_test_main.h"

using testing_support::PtyPair;

// Drives a real Form1 by picking entries in its port list and clicking its connect button, then
// compares what the window shows with which pseudo-terminals the process holds open. init() gives
// each test six fresh devices and a window whose table points at them. Tests act through choose()
// and click() and judge with deviceIsOpen() and the two look checks. The callback set in
// makeForm() collects the window's messages in reports, so a test can count them. cleanup()
// destroys the window before the devices it may still have open.
class ConnectionTest : public QObject {
    Q_OBJECT

private:
    // Indexed from zero while ports count from one: COM3 is devices[2].
    std::array<std::unique_ptr<PtyPair>, 6> devices;
    std::unique_ptr<Form1> form;
    QStringList reports;

    // A window whose COMn is the nth pty, except where `replace` says otherwise.
    void makeForm(int replacedPort = 0, const std::string& replacement = {}) {
        // Reads devices, so init() has to fill the array before calling this.
        serial::PortTable table;
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = devices[i]->slavePath();
        }
        // Port 0, the default, means no replacement, and every entry keeps its pty.
        if (replacedPort > 0) {
            table[static_cast<std::size_t>(replacedPort - 1)] = replacement;
        }
        // Assigning over an existing form destroys the old window only after the new one is built.
        // reports is left alone, so messages add up across both.
        form = std::make_unique<Form1>(table);
        form->setMessageReporter([this](const QString& message) { reports << message; });
        form->show();
    }

    // choose(0) sets index -1, which in a QComboBox means that nothing is selected.
    void choose(int port) { form->cmbsel->setCurrentIndex(port - 1); }
    void click() { QTest::mouseClick(form->cmdcon, Qt::LeftButton); }

    // Asks the process about the device instead of trusting portOpen(), so a port object that
    // merely claims to be open or closed is caught.
    bool deviceIsOpen(int port) {
        return testing_support::processHolds(
            devices[static_cast<std::size_t>(port - 1)]->slavePath());
    }

    void verifyDisconnectedLook() {
        QCOMPARE(form->cmdcon->text(), QString("CONECTAR"));
        // isHidden() is true only for a widget hidden itself, whereas isVisible() in the connected
        // check also needs the window on screen. That is why makeForm() calls show().
        QVERIFY(form->cmdenviar->isHidden());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->terminal().puerto.portOpen());
    }

    void verifyConnectedLook() {
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(form->cmdenviar->isVisible());
        QVERIFY(form->Timer1->isActive());
        QVERIFY(form->terminal().puerto.portOpen());
    }

private slots:
    void init() {
        for (auto& device : devices) {
            device = std::make_unique<PtyPair>();
        }
        reports.clear();
        makeForm();
    }
    void cleanup() {
        form.reset();
        for (auto& device : devices) {
            device.reset();
        }
    }

    void connectOnCom3OpensPortThree() {
        choose(3);
        click();
        QCOMPARE(form->terminal().puerto.commPort(), 3);
        verifyConnectedLook();
        QVERIFY(deviceIsOpen(3));
        for (int other : {1, 2, 4, 5, 6}) {
            QVERIFY(!deviceIsOpen(other));
        }
        QVERIFY(reports.isEmpty());
    }

    void secondClickDisconnectsAndKeepsTheReceivedText() {
        choose(3);
        click();
        // Stands in for received text, so the test needs no traffic on the line.
        form->lblmostrar->setText("respuesta");
        click();
        verifyDisconnectedLook();
        QVERIFY(!deviceIsOpen(3));
        QCOMPARE(form->lblmostrar->text(), QString("respuesta"));
    }

    void choosingAnotherPortWhileConnectedWaitsForTheNextConnect() {
        choose(2);
        click();
        choose(1);
        QVERIFY(deviceIsOpen(2));
        QVERIFY(!deviceIsOpen(1));
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
        // The first click closes COM2, the second opens the port now chosen, COM1.
        click();
        click();
        QVERIFY(deviceIsOpen(1));
        QVERIFY(!deviceIsOpen(2));
        QCOMPARE(form->terminal().puerto.commPort(), 1);
    }

    void reconnectingWithoutChangeOpensTheSamePort() {
        choose(5);
        click();
        click();
        QVERIFY(!deviceIsOpen(5));
        click();
        QVERIFY(deviceIsOpen(5));
        verifyConnectedLook();
    }

    void anyOtherCaptionDoesNothing() {
        choose(1);
        // Lower case on purpose: the caption matches neither CONECTAR nor DESCONECTAR, so the
        // click must neither connect nor change the text.
        form->cmdcon->setText("conectar");
        click();
        QVERIFY(!form->terminal().puerto.portOpen());
        QVERIFY(form->cmdenviar->isHidden());
        QCOMPARE(form->cmdcon->text(), QString("conectar"));
    }

    // Each row gives the port to choose, the path put in its place, whether another SerialPort
    // holds it first, and the phrases that the single message must contain.
    void failureKeepsTheDisconnectedLookAndReportsOnce_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("replacement");  // empty: keep the pty
        QTest::addColumn<bool>("holdIt");
        QTest::addColumn<QStringList>("mustSay");
        QTest::newRow("no entry chosen")
            << 0 << QString() << false << QStringList{"ningún puerto", "COM1 a COM6"};
        QTest::newRow("no such device") << 4 << "/nonexistent/ttyUSB7" << false
                                        << QStringList{"COM4", "/nonexistent/ttyUSB7", "no existe"};
        QTest::newRow("in use") << 2 << QString() << true
                                << QStringList{"COM2", "en uso por otro programa"};
        QTest::newRow("not a serial port")
            << 6 << "/dev/null" << false
            << QStringList{"COM6", "/dev/null", "no es un puerto serie"};
        // At 5005 characters the path is beyond what the system accepts, so opening it fails with
        // ENAMETOOLONG. The row expects strerror()'s own words for that code.
        const QString tooLong = "/dev/" + QString(5000, 'x');
        QTest::newRow("other, with the system's text")
            << 1 << tooLong << false
            << QStringList{"COM1", "No se puede abrir",
                           QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))};
    }
    void failureKeepsTheDisconnectedLookAndReportsOnce() {
        QFETCH(int, port);
        QFETCH(QString, replacement);
        QFETCH(bool, holdIt);
        QFETCH(QStringList, mustSay);
        if (!replacement.isEmpty()) {
            makeForm(port, replacement.toStdString());
        }
        std::unique_ptr<serial::SerialPort> holder;
        if (holdIt) {
            // Only the first entry of this table is filled, with the pty of the port under test.
            // The holder is opened without choosing a port.
            holder = std::make_unique<serial::SerialPort>(
                serial::PortTable{devices[static_cast<std::size_t>(port - 1)]->slavePath()});
            // The returned error must test false: the line has to be really held before the window
            // tries it, or the row would prove nothing.
            QVERIFY(!holder->setPortOpen(true));
        }
        choose(port);
        click();
        verifyDisconnectedLook();
        QCOMPARE(reports.size(), 1);
        for (const QString& words : mustSay) {
            QVERIFY2(reports.first().contains(words), qPrintable(reports.first()));
        }
        // The window is still usable: a good port connects.
        holder.reset();
        // Falls back to COM3 when nothing was chosen or the port's path was replaced. The "in use"
        // row has neither, so it retries COM2, now released.
        choose(port == 0 || !replacement.isEmpty() ? 3 : port);
        click();
        verifyConnectedLook();
        // Still one: the successful connect must add no message.
        QCOMPARE(reports.size(), 1);
    }

    void realMessageBoxIsSpanishAndTitledLikeTheWindow() {
        // Without a reporter the window shows its real message box.
        form->setMessageReporter(nullptr);
        QString title, text, button;
        // Must be queued before the click, which does not return while the box is open. The box's
        // own event loop runs this lambda, which copies the texts and then closes the box.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            button = box->buttons().value(0)->text();
            box->accept();
        });
        click();  // no entry chosen
        QCOMPARE(title, form->windowTitle());
        QVERIFY2(text.contains("Elija uno de la lista"), qPrintable(text));
        QCOMPARE(button, QString("Aceptar"));
        verifyDisconnectedLook();
    }

    void closingTheWindowWhileConnectedReleasesThePort() {
        choose(3);
        click();
        QVERIFY(deviceIsOpen(3));
        form->close();
        form.reset();  // as when the program ends after its last window closed
        QVERIFY(!deviceIsOpen(3));
        // The other end of COM3 must notice the close too.
        QVERIFY(devices[2]->sawHangUp());
    }
};

VINTRALA_WINDOW_TEST_MAIN(ConnectionTest)
#include "connection_test.moc"
