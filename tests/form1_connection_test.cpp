// The connection toggle through the real window, with pseudo-terminals standing in for COM1..COM6.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using testing_support::PtyPair;

// Works the connect button of the real window against six pseudo-terminals, one behind each COM
// entry, and checks both the look of the controls and which devices the process really holds open.
// The ptys are created before the window because its port table is built from their paths, and the
// window is destroyed before them so that ports are released first. A test picks a port, clicks to
// toggle the connection, then checks the result.
class ConnectionTest : public QObject {
    Q_OBJECT

private:
    std::array<std::unique_ptr<PtyPair>, 6> devices;
    testing_support::WindowUnderTest window;
    // References into `window`, so they follow whichever form it opens or resets. `window` has to
    // stay declared above them.
    std::unique_ptr<testing_support::RecordingForm1>& form = window.form;
    QStringList& reports = window.reports;

    // A window whose COMn is the nth pty.
    void makeForm() {
        std::vector<std::string> paths;
        for (const auto& device : devices) {
            paths.push_back(device->slavePath());
        }
        window.open(testing_support::portTable(paths, {}));
    }

    // Ports count from 1 and list entries from 0: COM3 is index 2, the same shift that
    // deviceIsOpen() makes for `devices`.
    void choose(int port) { controls(*form).cmbsel->setCurrentIndex(port - 1); }
    void click() { QTest::mouseClick(controls(*form).cmdcon, Qt::LeftButton); }

    // Asks whether this process holds the device, not what the window believes, so a handle left
    // open behind a "CONECTAR" caption is still found.
    bool deviceIsOpen(int port) {
        return testing_support::processHolds(
            devices[static_cast<std::size_t>(port - 1)]->slavePath());
    }

    void verifyDisconnectedLook() {
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QVERIFY(controls(*form).cmdenviar->isHidden());
        QVERIFY(!controls(*form).Timer1->isActive());
        // All six are checked, not just the one last used, so a port opened by mistake shows up as
        // well.
        for (int port = 1; port <= 6; ++port) {
            QVERIFY(!deviceIsOpen(port));
        }
    }

    void verifyConnectedLook() {
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(controls(*form).cmdenviar->isVisible());
        QVERIFY(controls(*form).Timer1->isActive());
    }

private slots:
    void init() {
        for (auto& device : devices) {
            device = std::make_unique<PtyPair>();
        }
        // Cleared before the window is built, so a message raised while it opens is kept for the
        // test to see.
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
        // Set directly, as the device sends nothing here; the text must survive the disconnection.
        controls(*form).lblmostrar->setText("respuesta");
        click();
        verifyDisconnectedLook();
        QVERIFY(!deviceIsOpen(3));
        QCOMPARE(controls(*form).lblmostrar->text(), QString("respuesta"));
    }

    // The box is up once the click has returned: it does not hold the window's events up
    // while it waits for its answer.
    void realMessageBoxIsSpanishAndTitledLikeTheWindow() {
        // With no handler the window shows its real message box.
        window.desktop->onReport = nullptr;
        click();  // no entry chosen
        verifyDisconnectedLook();
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QCOMPARE(box->windowTitle(), form->windowTitle());
        QVERIFY2(box->text().contains("Elija uno de la lista"), qPrintable(box->text()));
        QCOMPARE(box->buttons().value(0)->text(), QString("Aceptar"));
        QVERIFY(box->isVisible());
        // Becomes null when the box is deleted, which is how the test sees it go; the plain
        // pointer must not be used after the key press.
        QPointer<QMessageBox> answered = box;
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!answered);  // gone once answered
        QVERIFY(!QApplication::activeModalWidget());
    }

    void closingTheWindowWhileConnectedReleasesThePort() {
        choose(3);
        click();
        QVERIFY(deviceIsOpen(3));
        form->close();
        form.reset();  // as when the program ends after its last window closed
        QVERIFY(!deviceIsOpen(3));
        // Index 2 is the pty of COM3; the hang-up is seen from the device's end of the line.
        QVERIFY(devices[2]->sawHangUp());
    }
};

VINTRALA_WINDOW_TEST_MAIN(ConnectionTest)
#include "form1_connection_test.moc"
