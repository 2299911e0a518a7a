// Receiving between ticks, through the real window and its event loop: the line's buffer takes
// what arrives while Timer1 waits, holds the device back when full, and keeps a hang-up for the
// next tick.
#include <poll.h>
#include <sys/ioctl.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "flood.h"
#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "shown_pieces.h"
#include "tail_label.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

// The window, checking the bytes and the text of each read it shows against what was sent.
class CheckingForm1 : public Form1 {
public:
    using Form1::Form1;
    std::optional<testing_support::ShownPieces> pieces;
    bool textsEndTheirBytes = true;

    void setReceivedText(const std::u16string& text, std::string_view bytes) override {
        pieces->add(bytes);
        // Printable bytes are their own text, of which the box is given the end.
        textsEndTheirBytes =
            textsEndTheirBytes && text.size() == std::min(bytes.size(), terminal::kShownOfARead) &&
            std::equal(text.begin(), text.end(), bytes.end() - text.size(),
                       [](char16_t shown, char byte) { return shown == char16_t(byte); });
        Form1::setReceivedText(text, bytes);
    }
};

}  // namespace

using testing_support::PtyPair;

class ReceiveTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PtyPair> device;
    testing_support::WindowUnderTest window;

    // Whether the line holds bytes nobody has read. poll() first moves what the device wrote
    // on into the line's input, so bytes still on their way count as unread.
    static bool holdsUnread(int line) {
        pollfd wait{line, POLLIN, 0};
        return ::poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN) != 0;
    }

private slots:
    void init() {
        device = std::make_unique<PtyPair>();
        Form1& form = window.open(testing_support::portTable({device->slavePath()}, "/missing"));
        controls(form).cmbsel->setCurrentIndex(0);
        controls(form).cmdcon->click();
        QCOMPARE(controls(form).cmdcon->text(), QString("DESCONECTAR"));
    }
    void cleanup() {
        window.close();
        device.reset();
    }

    void aDeviceThatOverfillsTheBufferBetweenTicksIsNotHeldBack() {
        Form1& form = *window.form;
        controls(form).Timer1->stop();  // no tick takes anything meanwhile
        const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Printable)
                                     .next(3 * serial::kReceiveBufferBytes + 512 * 1024);
        std::atomic<bool> written = false;
        std::thread writer([&] {
            for (std::size_t at = 0; at < sent.size(); at += 8192) {
                device->write(sent.substr(at, 8192));
            }
            written = true;
        });
        // The full buffers are taken as they fill: the device writes on to its last byte.
        QTRY_VERIFY_WITH_TIMEOUT(written, 15000);
        writer.join();
        controls(form).Timer1->start();
        // The next tick shows the end of it all, as of one long read.
        const QString end = QString::fromLatin1(sent.substr(sent.size() - terminal::kShownOfARead));
        QTRY_COMPARE_WITH_TIMEOUT(controls(form).lblmostrar->text(), end, 5000);
        QCOMPARE(controls(form).lblmostrar->rawBytes(), end.toLatin1());
        QVERIFY(window.reports.isEmpty());
    }

    void aFastStreamArrivesWholeAtTheTicksAndItsMemoryGoesBack() {
        // A window of its own that checks each read against the device's bytes as it comes,
        // rather than keeping them all, which would hide the memory the stream leaves behind.
        window.close();
        testing_support::TestDesktop* desktop = nullptr;
        const auto checking = testing_support::makeForm1<CheckingForm1>(
            testing_support::portTable({device->slavePath()}, "/missing"), desktop);
        CheckingForm1& form = *checking;
        QStringList reports;
        desktop->onReport = [&](const QString& message) { reports << message; };
        form.show();
        controls(form).cmbsel->setCurrentIndex(0);
        controls(form).cmdcon->click();
        const std::string sent =
            testing_support::Flood(testing_support::Flood::Bytes::Printable).next(20'000'000);
        form.pieces.emplace(sent);
        device->write(sent.substr(0, 100));  // the window's first read and paint before measuring
        QTRY_VERIFY(form.pieces->reachedEnd(100));
        QTest::qWait(300);
        const long residentBefore = testing_support::residentKilobytes();

        // The window goes on reading until the device is done, also after a wrong read, so a
        // fault is told as one rather than as a device left writing into a full line.
        std::atomic<bool> deviceDone = false;
        std::atomic<bool> deviceHeldBack = false;
        std::thread writer([&] {
            try {
                for (std::size_t at = 100; at < sent.size(); at += 64 * 1024) {
                    device->write(sent.substr(at, 64 * 1024));
                }
            } catch (const std::runtime_error&) {
                deviceHeldBack = true;  // nobody read the line for seconds
            }
            deviceDone = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            deviceDone && (form.pieces->reachedEnd() || !form.pieces->inOrder()), 30000);
        writer.join();
        QVERIFY2(!deviceHeldBack, "the window stopped reading the stream");
        QVERIFY2(form.pieces->reachedEnd(),
                 "each tick shows the bytes that came after the last one's");
        QVERIFY(form.textsEndTheirBytes);
        // What the user copies of the last read is the end of what the device sent.
        const QByteArray lastRead = controls(form).lblmostrar->rawBytes();
        QVERIFY(!lastRead.isEmpty());
        const std::string end = sent.substr(sent.size() - std::size_t(lastRead.size()));
        QCOMPARE(lastRead.toHex(' '), QByteArray::fromStdString(end).toHex(' '));
        QCOMPARE(controls(form).lblmostrar->text(), QString::fromStdString(end));

        QTest::qWait(2000);  // the quiet ticks give the stream's room back
        const long growth = testing_support::residentKilobytes() - residentBefore;
#if defined(__SANITIZE_ADDRESS__)
        (void)growth;  // AddressSanitizer keeps freed memory in quarantine on purpose
#else
        // An emulator's resident memory counts its translated code too.
        QVERIFY2(testing_support::runsUnderEmulation() || growth < 2048,
                 qPrintable(QString("resident memory grew by %1 KB").arg(growth)));
#endif
        QVERIFY(reports.isEmpty());
    }

    void aHangUpBetweenTwoTicksGivesOneMessageAtTheNextTick() {
        Form1& form = *window.form;
        controls(form).Timer1->stop();
        device->write("adios");
        // The window's watcher takes the bytes before the cable goes: a hang-up throws away
        // what the line still holds unread.
        const int line = testing_support::descriptorOn(device->slavePath());
        QVERIFY(line != -1);
        QTRY_VERIFY(!holdsUnread(line));
        device->unplug();
        QTest::qWait(150);  // the watcher sees the hang-up; nobody is told before a tick
        QCOMPARE(controls(form).cmdcon->text(),
                 QString("DESCONECTAR"));  // nothing happens before a tick
        QVERIFY(window.reports.isEmpty());

        controls(form).Timer1->start();
        QTRY_COMPARE(controls(form).cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(controls(form).lblmostrar->text(),
                 QString("adios"));  // shown before the line went
        QVERIFY(!controls(form).Timer1->isActive());
        QVERIFY(controls(form).cmdenviar->isHidden());
        QTest::qWait(200);
        QCOMPARE(window.reports.size(), 1);
        QVERIFY2(window.reports.first().contains("Se ha perdido la conexión con COM1"),
                 qPrintable(window.reports.first()));
    }
};

VINTRALA_WINDOW_TEST_MAIN(ReceiveTest)
#include "form1_receive_test.moc"
