// Sending and receiving through the real window and its event loop, with a pty as the device.
#include <unistd.h>

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "form1.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "text.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::PtyPair;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

// Each test drives the real form by clicks and keys while a pty in the same process plays the
// device, so the tests must keep the event loop running whenever they wait. Before each test, init
// plugs in a device, opens the window and connects it; cleanup takes all of it down again. Tests
// then compare what the device reads with what was typed, or what the label shows with what the
// device wrote.
class TransferTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing_support::TempDir> dir;
    fs::path link;  // COM1: a stable name that can be pointed at a new pty after an unplug
    std::unique_ptr<PtyPair> device;
    testing_support::WindowUnderTest window;
    // These references are bound to members of window, so window has to be declared before them.
    std::unique_ptr<Form1>& form = window.form;
    QStringList& reports = window.reports;

    // create_symlink fails if the name exists, so the old link goes first; on the first call there
    // is none and remove does nothing. The path stays the same, so the port table given to the
    // window remains valid after a replug.
    void plugIn() {
        device = std::make_unique<PtyPair>();
        fs::remove(link);
        fs::create_symlink(device->slavePath(), link);
    }

    void clickConnect() { QTest::mouseClick(form->cmdcon, Qt::LeftButton); }
    void clickSend() { QTest::mouseClick(form->cmdenviar, Qt::LeftButton); }

    // Reads from the device side while the window's event loop keeps running.
    std::string readFromDevice(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::string got;
        QElapsedTimer clock;
        clock.start();
        // Each turn gives the window up to 5 ms of events and then asks the device for only the
        // bytes still missing. At the time limit it returns what it has, so the caller's
        // comparison fails instead of hanging.
        while (got.size() < count && clock.elapsed() < limit.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            got += device->read(count - got.size(), 1ms);
        }
        return got;
    }

    // Used to show that nothing more was sent: the window gets 150 ms to act before the device
    // side is read.
    std::string quietDeviceRead() {
        QTest::qWait(150);
        return device->readAvailable(50ms);
    }

    // Counts only ticks that happen after the call. On a timeout the macro marks the test as
    // failed but returns from this helper alone, so the calling test goes on.
    void waitTicks(int ticks) {
        QSignalSpy spy(form->Timer1, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticks, 5000);
    }

private slots:
    // Qt Test runs this before every test function and every data row; if the comparison at the
    // end fails, that test is skipped.
    void init() {
        dir = std::make_unique<testing_support::TempDir>();
        link = *dir / "ttyUSB0";
        plugIn();
        window.open(testing_support::portTable({link.string()}, (*dir / "missing").string()));
        form->cmbsel->setCurrentIndex(0);
        clickConnect();
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
    }
    // The window closes while its device still exists, and the directory that holds the link goes
    // last.
    void cleanup() {
        window.close();
        device.reset();
        dir.reset();
    }

    void receiveShowsEachPollThatFoundSomething() {
        device->write("abc");
        QTRY_COMPARE(form->lblmostrar->text(), QString("abc"));
        // Quiet polls must leave the label alone, though they empty lastReceivedText. The next
        // bytes then replace "abc" with "de" and are not appended.
        waitTicks(3);
        QCOMPARE(form->lblmostrar->text(), QString("abc"));
        QVERIFY(
            form->terminal().transfer.lastReceivedText().empty());  // the quiet polls found nothing
        device->write("de");
        QTRY_COMPARE(form->lblmostrar->text(), QString("de"));
    }

    void sendWritesExactlyTheTextAndKeepsIt() {
        form->txtenviar->setText("hola");
        clickSend();
        // The read returns as soon as four bytes are in, so an added line ending would show up
        // only in the quiet read that follows.
        QCOMPARE(readFromDevice(4), std::string("hola"));
        QCOMPARE(quietDeviceRead(), std::string());  // nothing added after it
        QCOMPARE(form->txtenviar->text(), QString("hola"));
        QVERIFY(form->terminal().transfer.lastSentText() == u"hola");
        clickSend();
        QCOMPARE(readFromDevice(4), std::string("hola"));
    }

    void enterInTheSendBoxSendsNothing() {
        form->txtenviar->setText("hola");
        form->txtenviar->setFocus();
        QTest::keyClick(form->txtenviar, Qt::Key_Return);
        QCOMPARE(quietDeviceRead(), std::string());
    }

    void receivedTextIsDecoded_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf-8") << QByteArray("se\xC3\xB1or \xE2\x82\xAC") << QString("señor €");
        QTest::newRow("windows-1252 fallback") << QByteArray("a\xF1o 25\xB0") << QString("año 25°");
        QTest::newRow("rich text stays text")
            << QByteArray("<b>x</b><img src=\"a.png\">") << QString("<b>x</b><img src=\"a.png\">");
        QTest::newRow("nul in the middle")
            << QByteArray("ab\0cd", 5) << QString::fromUtf16(u"ab\0cd", 5);
    }
    void receivedTextIsDecoded() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        device->write(bytes.toStdString());
        QTRY_COMPARE(form->lblmostrar->text(), text);
        // The label may spread the text over several rows, so only the first and last two
        // characters are checked. In the markup row these are "<b" and "\">", which would vanish
        // if the tags were rendered.
        const QString shown = form->lblmostrar->visibleLines().join('\n');
        QVERIFY2(shown.startsWith(text.left(2)), qPrintable(shown));
        QVERIFY2(shown.endsWith(text.right(2)), qPrintable(shown));
    }

    void nulIsShownAndHidesNothingAfterIt() {
        device->write(std::string("ab\0cd", 5));
        // The label's text keeps the real NUL, hence five characters; only the visible lines
        // replace it with a sign.
        QTRY_COMPARE(form->lblmostrar->text().size(), 5);
        QCOMPARE(form->lblmostrar->visibleLines(), QStringList{QString("ab␀cd")});
    }

    void lineBreaksBreakTheLine() {
        device->write("uno\r\ndos\rtres\ncuatro");
        // "\r\n" must count as one break, or an empty line would appear between "uno" and "dos".
        QTRY_COMPARE(form->lblmostrar->visibleLines(),
                     (QStringList{"uno", "dos", "tres", "cuatro"}));
    }

    void longTextKeepsTheNewestPartInView() {
        std::string text;
        for (int line = 0; line < 500; ++line) {
            text += "linea " + std::to_string(line) + "\r\n";
        }
        text += "ultima";
        device->write(text);
        QTRY_VERIFY(form->lblmostrar->text().endsWith("ultima"));
        // A poll that finds bytes replaces the text, so the label may hold just the tail of the
        // 5396 characters sent; over 1000 is enough to overfill it.
        QVERIFY(form->lblmostrar->text().size() > 1000);
        const QStringList lines = form->lblmostrar->visibleLines();
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.last(), QString("ultima"));
        QCOMPARE(lines.at(lines.size() - 2), QString("linea 499"));
    }

    // Letters, accents, a sign outside the first plane, line breaks and a NUL, pasted into the
    // box: what goes out is the whole text, exactly.
    void aBigPasteGoesOutWholeAndExactly() {
        // The sv suffix keeps the length, so the NUL and what follows it stay in the piece.
        const std::u16string_view piece = u"hola señor 25°C € 😀 fin\r\nlínea\0x "sv;
        std::u16string text;
        while (text.size() < 512 * 1024) {
            text += piece;
        }
        QGuiApplication::clipboard()->setText(QString::fromStdU16String(text));
        form->txtenviar->setFocus();
        QTest::keyClick(form->txtenviar, Qt::Key_V, Qt::ControlModifier);
        // Checked before the click, to tell a loss while pasting from a loss while sending.
        QVERIFY(form->textToSend() == text);
        clickSend();
        const std::string expected = terminal::toUtf8(text);
        // The count is in UTF-8 bytes, which exceed the UTF-16 units: ñ takes two, € three and 😀
        // four.
        QVERIFY(readFromDevice(expected.size(), 20s) == expected);
    }

    void aLargeSendNeverFreezesTheWindow() {
        QString text;
        // Running numbers make a lost, repeated or swapped chunk visible in the comparison.
        for (int i = 0; text.size() < 256 * 1024; ++i) {
            text += QString::number(i) + ' ';
        }
        form->txtenviar->setText(text);
        clickSend();
        QVERIFY(form->terminal().puerto.pendingOutput() > 0);  // the device is not reading yet
        // Five timer ticks with the output still waiting show that the event loop goes on.
        waitTicks(5);
        const std::string expected = text.toStdString();
        QCOMPARE(readFromDevice(expected.size()), expected);
        QCOMPARE(form->terminal().puerto.pendingOutput(), std::size_t(0));
    }

    void unplugDisconnectsOnceAndAReplugConnectsAgain() {
        device->write("hola");
        QTRY_COMPARE(form->lblmostrar->text(), QString("hola"));
        device->unplug();
        QTRY_COMPARE(form->cmdcon->text(), QString("CONECTAR"));
        QVERIFY(form->cmdenviar->isHidden());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->terminal().puerto.portOpen());
        // Gives a second report time to appear before the count is checked.
        QTest::qWait(300);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains("Se ha perdido la conexión con COM1"),
                 qPrintable(reports.first()));
        QVERIFY(reports.first().contains(QString::fromStdString(link.string())));
        QCOMPARE(form->lblmostrar->text(), QString("hola"));

        // The same link now leads to a new pty, so the open window can connect again with its old
        // settings, and without another report.
        plugIn();
        clickConnect();
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
        form->txtenviar->setText("otra vez");
        clickSend();
        QCOMPARE(readFromDevice(8), std::string("otra vez"));
        QCOMPARE(reports.size(), 1);
    }
};

VINTRALA_WINDOW_TEST_MAIN(TransferTest)
#include "transfer_test.moc"
