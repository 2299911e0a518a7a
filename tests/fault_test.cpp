// Things going wrong, through the real window: odd device paths, lines held by other programs,
// a driver that will not take the settings, devices that vanish, thousands of cycles and a
// flooding device. Each must leave the window consistent and say what is due, once.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "form1.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_test_main.h"

using testing_support::PtyPair;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Provokes failures on the line under a real Form1 and checks that the window returns to its
// disconnected state, reports the fault once and can connect again. init() makes a scratch
// directory, two pseudo-terminals and a window. COM1 is the port that gets broken, COM2 stays
// good, and the other ports point at a missing path. Messages collect in reports through the
// callback set in makeForm(). The last two tests expect no failure: they run many connect cycles
// and a flood of bytes, and measure memory, descriptors and click delay.
class FaultTest : public QObject {
    Q_OBJECT

private:
    fs::path dir;
    std::unique_ptr<PtyPair> com1;
    std::unique_ptr<PtyPair> com2;
    std::unique_ptr<Form1> form;
    QStringList reports;

    void makeForm(const std::string& com1Path) {
        serial::PortTable table;
        // Fills every port with a path that does not exist, then overwrites the first two, so com2
        // must exist before this is called.
        table.fill((dir / "missing").string());
        table[0] = com1Path;
        table[1] = com2->slavePath();
        form = std::make_unique<Form1>(table);
        form->setMessageReporter([this](const QString& message) { reports << message; });
        form->show();
    }

    void connectOn(int port) {
        form->cmbsel->setCurrentIndex(port - 1);
        // click() on the button runs its handlers before returning, so checks can follow at once.
        form->cmdcon->click();
    }

    void verifyDisconnected() {
        QCOMPARE(form->cmdcon->text(), QString("CONECTAR"));
        QVERIFY(form->cmdenviar->isHidden());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(!form->terminal().puerto.portOpen());
    }

private slots:
    void init() {
        // mkdtemp() overwrites the X's in place, which is why the pattern is a modifiable string
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "vintrala-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        com1 = std::make_unique<PtyPair>();
        com2 = std::make_unique<PtyPair>();
        reports.clear();
        makeForm(com1->slavePath());
    }
    void cleanup() {
        // The window goes first, so it closes its port before the pseudo-terminals disappear.
        form.reset();
        com1.reset();
        com2.reset();
        fs::remove_all(dir);
    }

    void badDevicePathsAreReportedOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mustSay");
        QTest::newRow("regular file") << "file"
                                      << "no es un puerto serie";
        QTest::newRow("directory") << "directory"
                                   << "no es un puerto serie";
        QTest::newRow("dangling symlink") << "dangling"
                                          << "el puerto no existe";
        QTest::newRow("fifo") << "fifo"
                              << "no es un puerto serie";
    }
    void badDevicePathsAreReportedOnce() {
        QFETCH(QString, kind);
        QFETCH(QString, mustSay);
        // The name looks like a serial device in every row; only what stands behind it differs.
        const fs::path path = dir / "ttyUSB0";
        if (kind == "file") {
            std::ofstream(path) << "not a device";
        } else if (kind == "directory") {
            fs::create_directory(path);
        } else if (kind == "dangling") {
            // The link's target is never created, so the link exists but leads nowhere.
            fs::create_symlink(dir / "unplugged", path);
        } else {
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        }
        // Replaces the window from init() with one whose COM1 is the bad path.
        makeForm(path.string());
        // Taken after the new window exists, so a later difference can come only from the failed
        // connect.
        const std::string descriptors = testing_support::describeDescriptors();
        connectOn(1);
        verifyDisconnected();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(mustSay), qPrintable(reports.first()));
        QVERIFY2(reports.first().contains(QString::fromStdString(path.string())),
                 qPrintable(reports.first()));
        // A failed open has to close whatever descriptor it obtained on the way.
        QCOMPARE(testing_support::describeDescriptors(), descriptors);
        connectOn(2);  // and the window still works
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
    }

    // The rows separate the two ways of claiming a line, so each must be noticed without the
    // other.
    void lineHeldByAnotherProgramIsInUse_data() {
        QTest::addColumn<bool>("flock");
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("flock only") << true << false;
        QTest::newRow("TIOCEXCL only") << false << true;
    }
    void lineHeldByAnotherProgramIsInUse() {
        QFETCH(bool, flock);
        QFETCH(bool, exclusive);
        // Returns a callable that ends the hold. It is kept so that the same port can be retried
        // below.
        auto release = testing_support::holdInAnotherProcess(com1->slavePath(), flock, exclusive);
        connectOn(1);
        verifyDisconnected();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains("en uso por otro programa"), qPrintable(reports.first()));
        release();
        // COM1 is still selected, so clicking the button alone is the retry.
        form->cmdcon->click();
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
        // The count stays at one because the retry succeeds.
        QCOMPARE(reports.size(), 1);
    }

    void settingsTheDriverRefusesAreReported() {
        // Makes the settings step fail on a pseudo-terminal that would otherwise accept them.
        form->terminal().puerto.setSettingsCheck([] { return false; });
        connectOn(1);
        verifyDisconnected();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains("no acepta 9600 baudios, 8 bits de datos, sin paridad"),
                 qPrintable(reports.first()));
        // Removing the check lets the same port connect on the next click.
        form->terminal().puerto.setSettingsCheck(nullptr);
        form->cmdcon->click();
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
    }

    void deviceVanishingRightAfterItsLastBytesIsReportedOnce() {
        connectOn(1);
        com1->write("ultimo");
        com1->unplug();  // before the next poll can read them
        // Runs the event loop until the window itself has noticed the loss; nothing here tells it
        // to disconnect.
        QTRY_COMPARE(form->cmdcon->text(), QString("CONECTAR"));
        verifyDisconnected();
        // Leaves time for a second message to turn up before counting.
        QTest::qWait(200);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains("Se ha perdido la conexión con COM1"),
                 qPrintable(reports.first()));
        // Linux throws away what a hung-up pty still held, so the text may or may not show.
        QVERIFY(form->lblmostrar->text().isEmpty() || form->lblmostrar->text() == "ultimo");
    }

    void lostDeviceStopsAllWork() {
        connectOn(1);
        com1->unplug();
        QTRY_COMPARE(form->cmdcon->text(), QString("CONECTAR"));
        // No timer, no notifier: the event loop has nothing of ours left to do.
        QVERIFY(!form->Timer1->isActive());
        // -1 is the handle of a closed port.
        QCOMPARE(form->terminal().puerto.nativeHandle(), std::intptr_t(-1));
        QCOMPARE(reports.size(), 1);
    }

    void tenThousandCyclesWithTrafficLeakNothing() {
        auto cycle = [&](int n) {
            connectOn(1);
            // A failed check inside this lambda leaves only the lambda, so the measured loop has
            // to ask currentTestFailed() after each cycle.
            QVERIFY(form->terminal().puerto.portOpen());
            form->txtenviar->setText(QString("ping %1").arg(n));
            form->cmdenviar->click();
            com1->write("pong");
            // The comma expression polls the transfer on each try and then looks at the label, so
            // a cycle need not wait for the timer.
            QTRY_VERIFY_WITH_TIMEOUT(
                (form->terminal().transfer.poll(), form->lblmostrar->text() == "pong"), 2000);
            // Without this the next cycle would find the old "pong" and pass before its own answer
            // came.
            form->lblmostrar->setText(QString());
            form->cmdcon->click();
            // Empties the device's side as well, so the pings do not pile up. Only "ping " is
            // compared, because the number changes with each cycle.
            QCOMPARE(com1->readAvailable(0ms).substr(0, 5), std::string("ping "));
            QCoreApplication::processEvents();  // repaints, as the program's own loop would
        };
        for (int n = 0; n < 500; ++n) {  // warm up Qt's caches before measuring
            cycle(n);
        }
        // Both measurements follow the warm-up, so what was opened or allocated once in those 500
        // cycles is not counted as a leak.
        const std::string descriptors = testing_support::describeDescriptors();
        const long residentBefore = testing_support::residentKilobytes();
        for (int n = 0; n < 10000; ++n) {
            cycle(n);
            if (QTest::currentTestFailed()) {
                QFAIL(qPrintable(QString("cycle %1").arg(n)));
            }
        }
        const long growth = testing_support::residentKilobytes() - residentBefore;
        qInfo("resident memory over 10000 cycles: %ld KB before, %+ld KB after", residentBefore,
              growth);
        QCOMPARE(testing_support::describeDescriptors(), descriptors);
        QVERIFY(reports.isEmpty());
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine on purpose; it checks leaks itself.
#else
        QVERIFY2(growth < 1024, qPrintable(QString("grew by %1 KB").arg(growth)));
#endif
    }

    void aFloodOfRandomBytesNeverDelaysAClick() {
        connectOn(1);
        // Written by the flood thread and read by the loop below, hence atomic.
        std::atomic<bool> done = false;
        std::thread flood([&] {
            // A fixed start makes the bytes the same on every run.
            std::uint32_t state = 2024;
            std::string chunk(8192, '\0');
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < end) {
                for (char& c : chunk) {
                    // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The top
                    // byte is used because the low bits of such a generator repeat after short
                    // periods.
                    state = state * 1664525u + 1013904223u;
                    c = static_cast<char>(state >> 24);  // every byte value, NUL included
                }
                com1->write(chunk);
            }
            done = true;
        });
        // A click goes in through the event queue, as a real one does; time until it lands.
        qint64 postedAt = 0;
        qint64 worst = 0;
        int clicks = 0;
        QElapsedTimer clock;
        clock.start();
        // Runs when the click lands, so the difference from postedAt is the time it spent waiting
        // behind the flood's work.
        connect(form->cmdenviar, &QPushButton::clicked, this, [&] {
            worst = std::max(worst, clock.elapsed() - postedAt);
            ++clicks;
        });
        const QPoint centre = form->cmdenviar->rect().center();
        while (!done) {
            postedAt = clock.elapsed();
            QCoreApplication::postEvent(
                form->cmdenviar, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                 form->cmdenviar->mapToGlobal(centre),
                                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(
                form->cmdenviar, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                 form->cmdenviar->mapToGlobal(centre),
                                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
            // Posted events are not handled until the event loop runs in the next line, so this is
            // still the count without the new click.
            const int before = clicks;
            QTRY_VERIFY_WITH_TIMEOUT(clicks > before, 2000);
            // Spaces the clicks out while the window goes on receiving. At 30 ms or more each,
            // five seconds allow at most about 166.
            QTest::qWait(30);
        }
        flood.join();
        qInfo("%d clicks during the flood, the slowest answered after %lld ms", clicks, worst);
        // Guards the delay check: with few clicks a small worst value would say little.
        QVERIFY(clicks > 50);
        QVERIFY2(worst < 100, qPrintable(QString("%1 ms").arg(worst)));
        // The flood must not have cost the connection either.
        QCOMPARE(form->cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(reports.isEmpty());
    }
};

VINTRALA_WINDOW_TEST_MAIN(FaultTest)
#include "fault_test.moc"
