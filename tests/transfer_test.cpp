// Sending and receiving through the real window and its event loop, with a pty as the device.
#include <unistd.h>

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
#include <thread>

#include "form1.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_test_main.h"

using testing_support::PtyPair;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TransferTest : public QObject {
    Q_OBJECT

private:
    fs::path dir;
    fs::path link;  // COM1: a stable name that can be pointed at a new pty after an unplug
    std::unique_ptr<PtyPair> device;
    std::unique_ptr<Form1> form;
    QStringList reports;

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
        while (got.size() < count && clock.elapsed() < limit.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            got += device->read(count - got.size(), 1ms);
        }
        return got;
    }

    std::string quietDeviceRead() {
        QTest::qWait(150);
        return device->readAvailable(50ms);
    }

    void waitTicks(int ticks) {
        QSignalSpy spy(form->Timer1, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticks, 5000);
    }

private slots:
    void init() {
        std::string pattern = (fs::temp_directory_path() / "vintrala-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        link = dir / "ttyUSB0";
        plugIn();
        serial::PortTable table;
        table.fill((dir / "missing").string());
        table[0] = link.string();
        form = std::make_unique<Form1>(table);
        reports.clear();
        form->setMessageReporter([this](const QString& message) { reports << message; });
        form->show();
        form->cmbsel->setCurrentIndex(0);
        clickConnect();
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
    }
    void cleanup() {
        form.reset();
        device.reset();
        fs::remove_all(dir);
    }

    void receiveShowsEachPollThatFoundSomething() {
        device->write("abc");
        QTRY_COMPARE(form->lblmostrar->text(), QString("abc"));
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
        QCOMPARE(readFromDevice(4), std::string("hola"));
        QCOMPARE(quietDeviceRead(), std::string());  // nothing added after it
        QCOMPARE(form->txtenviar->text(), QString("hola"));
        QVERIFY(form->terminal().transfer.lastSentText() == u"hola");
        clickSend();
        QCOMPARE(readFromDevice(4), std::string("hola"));
    }

    void sendingAnEmptyBoxWritesNothing() {
        form->lblmostrar->setText("antes");
        clickSend();
        QCOMPARE(quietDeviceRead(), std::string());
        QCOMPARE(form->lblmostrar->text(), QString("antes"));
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(reports.isEmpty());
    }

    void enterInTheSendBoxSendsNothing() {
        form->txtenviar->setText("hola");
        form->txtenviar->setFocus();
        QTest::keyClick(form->txtenviar, Qt::Key_Return);
        QCOMPARE(quietDeviceRead(), std::string());
    }

    void afterDisconnectTheTextStaysAndPollingStops() {
        device->write("fin");
        QTRY_COMPARE(form->lblmostrar->text(), QString("fin"));
        clickConnect();
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        device->write("tarde");
        QTest::qWait(300);
        QCOMPARE(ticks.count(), 0);
        QCOMPARE(form->lblmostrar->text(), QString("fin"));
    }

    void utf8GoesOutAsTyped() {
        form->txtenviar->setText(QString::fromUtf8("ñandú 25°C €"));
        clickSend();
        const std::string expected =
            "\xC3\xB1"
            "and\xC3\xBA 25\xC2\xB0"
            "C \xE2\x82\xAC";
        QCOMPARE(readFromDevice(expected.size()), expected);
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
        const QString shown = form->lblmostrar->visibleLines().join('\n');
        QVERIFY2(shown.startsWith(text.left(2)), qPrintable(shown));
        QVERIFY2(shown.endsWith(text.right(2)), qPrintable(shown));
    }

    void nulIsShownAndHidesNothingAfterIt() {
        device->write(std::string("ab\0cd", 5));
        QTRY_COMPARE(form->lblmostrar->text().size(), 5);
        QCOMPARE(form->lblmostrar->visibleLines(), QStringList{QString("ab␀cd")});
    }

    void lineBreaksBreakTheLine() {
        device->write("uno\r\ndos\rtres\ncuatro");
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
        QVERIFY(form->lblmostrar->text().size() > 1000);
        const QStringList lines = form->lblmostrar->visibleLines();
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.last(), QString("ultima"));
        QCOMPARE(lines.at(lines.size() - 2), QString("linea 499"));
    }

    void characterCutBetweenPollsIsPutBackTogether() {
        device->write("\xE2\x82");
        QTest::qWait(20);  // delivered, so the next poll takes these two bytes alone
        bool restSent = false;
        QStringList shown;
        connect(form->Timer1, &QTimer::timeout, this, [&] {
            shown << form->lblmostrar->text();
            if (!restSent) {
                device->write("\xAC");  // right after the poll that took the first part
                restSent = true;
            }
        });
        QTRY_COMPARE(form->lblmostrar->text(), QString("€"));
        QCOMPARE(shown.first(), QString());  // the first part alone showed nothing
    }

    void aLargeSendNeverFreezesTheWindow() {
        QString text;
        for (int i = 0; text.size() < 256 * 1024; ++i) {
            text += QString::number(i) + ' ';
        }
        form->txtenviar->setText(text);
        clickSend();
        QVERIFY(form->terminal().puerto.pendingOutput() > 0);  // the device is not reading yet
        waitTicks(5);
        const std::string expected = text.toStdString();
        QCOMPARE(readFromDevice(expected.size()), expected);
        QCOMPARE(form->terminal().puerto.pendingOutput(), std::size_t(0));
    }

    void aShortSendRightBeforeDisconnectArrivesWhole() {
        form->txtenviar->setText("hola mundo");
        clickSend();
        clickConnect();
        QCOMPARE(form->cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(device->read(10), std::string("hola mundo"));
        QVERIFY(reports.isEmpty());
    }

    void disconnectingWithOutputTheLineCannotTakeSaysHowMuchWasLost() {
        form->txtenviar->setText(QString(512 * 1024, 'x'));
        clickSend();
        QElapsedTimer clock;
        clock.start();
        clickConnect();
        QVERIFY2(clock.elapsed() < 3000, "disconnect must not wait on the driver");
        QCOMPARE(form->cmdcon->text(), QString("CONECTAR"));
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains("No se enviaron"), qPrintable(reports.first()));
        QVERIFY2(reports.first().contains("COM1"), qPrintable(reports.first()));
    }

    void aFloodingDeviceLosesNothingAndEveryPollReturns() {
        std::atomic<bool> stop = false;
        std::string written;
        std::thread writer([&] {
            std::uint32_t state = 12345;
            std::string chunk(4096, ' ');
            const auto end = std::chrono::steady_clock::now() + 2s;
            while (std::chrono::steady_clock::now() < end) {
                for (char& c : chunk) {
                    state = state * 1103515245u + 12345u;
                    c = static_cast<char>('!' + (state >> 16) % 94);  // printable ASCII
                }
                device->write(chunk);
                written += chunk;
            }
            stop = true;
        });
        QString received;
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        // Runs after the window's own handler: collects what each poll took.
        connect(form->Timer1, &QTimer::timeout, this, [&] {
            received += QString::fromStdU16String(form->terminal().transfer.lastReceivedText());
        });
        QTRY_VERIFY_WITH_TIMEOUT(stop, 10000);
        writer.join();
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<std::size_t>(received.size()), written.size(), 5000);
        QVERIFY(received.toStdString() == written);
        QVERIFY2(ticks.count() >= 15, qPrintable(QString::number(ticks.count())));
        QVERIFY(reports.isEmpty());
    }

    void unplugDisconnectsOnceAndAReplugConnectsAgain() {
        device->write("hola");
        QTRY_COMPARE(form->lblmostrar->text(), QString("hola"));
        device->unplug();
        QTRY_COMPARE(form->cmdcon->text(), QString("CONECTAR"));
        QVERIFY(form->cmdenviar->isHidden());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->terminal().puerto.portOpen());
        QTest::qWait(300);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains("Se ha perdido la conexión con COM1"),
                 qPrintable(reports.first()));
        QVERIFY(reports.first().contains(QString::fromStdString(link.string())));
        QCOMPARE(form->lblmostrar->text(), QString("hola"));

        plugIn();
        clickConnect();
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
        form->txtenviar->setText("otra vez");
        clickSend();
        QCOMPARE(readFromDevice(8), std::string("otra vez"));
        QCOMPARE(reports.size(), 1);
    }

    void unplugDuringALongSendReportsOnceWithTheUnsentCount() {
        form->txtenviar->setText(QString(256 * 1024, 'y'));
        clickSend();
        QVERIFY(form->terminal().puerto.pendingOutput() > 0);
        device->unplug();
        QTRY_COMPARE(form->cmdcon->text(), QString("CONECTAR"));
        QTest::qWait(200);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains("Se ha perdido la conexión"),
                 qPrintable(reports.first()));
        QVERIFY2(reports.first().contains("No se enviaron"), qPrintable(reports.first()));
    }
};

VINTRALA_WINDOW_TEST_MAIN(TransferTest)
#include "transfer_test.moc"
