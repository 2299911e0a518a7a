// Receiving between ticks, through the real window and its event loop: the line's buffer takes
// what arrives while Timer1 waits, holds the device back when full, and keeps a hang-up for the
// next tick.
#include <sys/ioctl.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "flood.h"
#include "form1.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::PtyPair;

class ReceiveTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PtyPair> device;
    testing_support::WindowUnderTest window;

    serial::SerialPort& port() { return window.form->terminal().puerto; }

    // Bytes the driver holds that nobody has taken yet.
    int heldByTheDriver() {
        int held = -1;
        ::ioctl(static_cast<int>(port().nativeHandle()), FIONREAD, &held);
        return held;
    }

private slots:
    void init() {
        device = std::make_unique<PtyPair>();
        Form1& form = window.open(testing_support::portTable({device->slavePath()}, "/missing"));
        form.cmbsel->setCurrentIndex(0);
        form.cmdcon->click();
        QCOMPARE(form.cmdcon->text(), QString("DESCONECTAR"));
    }
    void cleanup() {
        window.close();
        device.reset();
    }

    void aDeviceThatOverfillsTheBufferBetweenTicksLosesNothing() {
        Form1& form = *window.form;
        form.Timer1->stop();  // the window is busy elsewhere: no tick takes anything
        const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Printable)
                                     .next(serial::kReceiveBufferBytes + 512 * 1024);
        std::atomic<std::size_t> written = 0;
        std::thread writer([&] {
            for (std::size_t at = 0; at < sent.size(); at += 8192) {
                device->write(sent.substr(at, 8192));
                written = std::min(sent.size(), at + 8192);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(port().readWaitHandle() == -1, 10000);  // full: gathering stops
        QTest::qWait(200);
        QVERIFY2(written < sent.size(), "the device is held back, not dropped");
        QVERIFY(heldByTheDriver() > 0);

        QString received;
        connect(form.Timer1, &QTimer::timeout, this, [&] {
            received += QString::fromStdU16String(form.terminal().transfer.lastReceivedText());
        });
        form.Timer1->start();
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<std::size_t>(received.size()), sent.size(), 15000);
        writer.join();
        QVERIFY2(received.toStdString() == sent, "every byte, in order");
        QCOMPARE(form.lblmostrar->text(), received.right(form.lblmostrar->text().size()));
        QVERIFY(port().readWaitHandle() != -1);  // gathering again
        QVERIFY(window.reports.isEmpty());
    }

    void aHangUpBetweenTwoTicksGivesOneMessageAtTheNextTick() {
        Form1& form = *window.form;
        form.Timer1->stop();
        device->write("adios");
        QTest::qWait(50);  // delivered, and gathered by the window's watcher
        QCOMPARE(heldByTheDriver(), 0);
        device->unplug();
        QTRY_COMPARE(port().readWaitHandle(), std::intptr_t(-1));  // the watcher saw it
        QTest::qWait(100);
        QCOMPARE(form.cmdcon->text(), QString("DESCONECTAR"));  // nothing happens before a tick
        QVERIFY(window.reports.isEmpty());

        form.Timer1->start();
        QTRY_COMPARE(form.cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(form.lblmostrar->text(), QString("adios"));  // shown before the line went
        QVERIFY(!form.Timer1->isActive());
        QVERIFY(form.cmdenviar->isHidden());
        QTest::qWait(200);
        QCOMPARE(window.reports.size(), 1);
        QVERIFY2(window.reports.first().contains("Se ha perdido la conexión con COM1"),
                 qPrintable(window.reports.first()));
    }
};

VINTRALA_WINDOW_TEST_MAIN(ReceiveTest)
#include "receive_test.moc"
