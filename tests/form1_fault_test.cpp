// Things going wrong, through the real window: odd device paths, lines held by other programs,
// a driver that will not take the settings, devices that vanish, hundreds of cycles and a
// flooding device. Each must leave the window consistent and say what is due, once.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "flood.h"
#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_test_main.h"
#include "window_under_test.h"

using testing_support::controls;

using testing_support::PtyPair;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FaultTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PtyPair> com1;
    testing_support::WindowUnderTest window;
    std::unique_ptr<testing_support::RecordingForm1>& form = window.form;
    QStringList& reports = window.reports;

    void connectOn(int port) {
        controls(*form).cmbsel->setCurrentIndex(port - 1);
        controls(*form).cmdcon->click();
    }

private slots:
    void init() {
        com1 = std::make_unique<PtyPair>();
        window.open(testing_support::portTable({com1->slavePath()}, "/nonexistent/tty"));
    }
    void cleanup() {
        window.close();
        com1.reset();
    }

    // A descriptor or a buffer kept by each connect/send/receive/disconnect cycle shows within a
    // few hundred cycles; `make soak` runs the same cycle, unplugs included, for minutes.
    void cyclesWithTrafficLeakNothing() {
        // Each cycle waits for one tick; a short interval keeps the cycles quick.
        controls(*form).Timer1->setInterval(1);
        auto cycle = [&](int n) {
            connectOn(1);
            QVERIFY(testing_support::processHolds(com1->slavePath()));
            controls(*form).txtenviar->setText(QString("ping %1").arg(n));
            controls(*form).cmdenviar->click();
            com1->write("pong");
            // The event loop's own pace: QTRY's 50 ms steps would make each cycle far longer.
            QElapsedTimer waited;
            waited.start();
            while (controls(*form).lblmostrar->text() != "pong" && waited.elapsed() < 2000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            QCOMPARE(controls(*form).lblmostrar->text(), QString("pong"));
            controls(*form).lblmostrar->setText(QString());
            controls(*form).cmdcon->click();
            QCOMPARE(com1->readAvailable(0ms).substr(0, 5), std::string("ping "));
            QCoreApplication::processEvents();  // repaints, as the program's own loop would
        };
        constexpr int kWarmUp = 100;  // Qt fills its caches in the first cycles
        // The heap in use jumps by some tens of kilobytes once in a while on its own (a container
        // of Qt's that doubles, the allocator's per-thread caches filling); a block kept by every
        // cycle grows it in every stretch of cycles, so the least growth of two stretches counts.
        constexpr int kStretches = 2;
        constexpr int kCyclesPerStretch = 250;
        constexpr long kKeptPerCycle = 64;
        for (int n = 0; n < kWarmUp; ++n) {
            cycle(n);
        }
        const std::string descriptors = testing_support::describeDescriptors();
        const long residentBefore = testing_support::residentKilobytes();
        long leastHeapGrowth = std::numeric_limits<long>::max();
        QStringList heapGrowths;
        for (int stretch = 0; stretch < kStretches; ++stretch) {
            const std::size_t heapBefore = testing_support::heapInUseBytes();
            for (int n = 0; n < kCyclesPerStretch; ++n) {
                const int at = kWarmUp + stretch * kCyclesPerStretch + n;
                cycle(at);
                if (QTest::currentTestFailed()) {
                    QFAIL(qPrintable(QString("cycle %1").arg(at)));
                }
            }
            const long growth = static_cast<long>(testing_support::heapInUseBytes()) -
                                static_cast<long>(heapBefore);
            leastHeapGrowth = std::min(leastHeapGrowth, growth);
            heapGrowths << QString("%1%2").arg(growth < 0 ? "" : "+").arg(growth);
        }
        const long residentGrowth = testing_support::residentKilobytes() - residentBefore;
        qInfo("heap in use over each %d cycles: %s bytes; resident memory over all: %+ld KB",
              kCyclesPerStretch, qPrintable(heapGrowths.join(", ")), residentGrowth);
        const std::string descriptorsAfter = testing_support::describeDescriptors();
        const auto held = [](const std::string& listing) {
            return std::count(listing.begin(), listing.end(), '\n');  // one line each
        };
        QCOMPARE(held(descriptorsAfter), held(descriptors));
        QCOMPARE(descriptorsAfter, descriptors);
        QVERIFY(reports.isEmpty());
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer has an allocator of its own, and keeps freed memory in quarantine on
        // purpose; it checks leaks itself.
#else
        // 64 bytes a cycle: less than the resident size could show in ten thousand cycles.
        QVERIFY2(leastHeapGrowth < kCyclesPerStretch * kKeptPerCycle,
                 qPrintable(QString("the heap grew by %1 bytes in every %2 cycles")
                                .arg(leastHeapGrowth)
                                .arg(kCyclesPerStretch)));
        if (testing_support::runsUnderEmulation()) {
            QSKIP("under an emulator the resident memory counts its translated code too");
        }
        QVERIFY2(residentGrowth < 1024,
                 qPrintable(QString("resident memory grew by %1 KB").arg(residentGrowth)));
#endif
    }

    void aFloodOfRandomBytesNeverDelaysAClick() {
        connectOn(1);
        std::atomic<bool> done = false;
        std::thread flood([&] {
            testing_support::Flood flood(testing_support::Flood::Bytes::Any);  // NUL included
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < end) {
                com1->write(flood.next(8192));
            }
            done = true;
        });
        // A click goes in through the event queue, as a real one does; time until it lands.
        qint64 postedAt = 0;
        qint64 worst = 0;
        int clicks = 0;
        QElapsedTimer clock;
        clock.start();
        connect(controls(*form).cmdenviar, &QPushButton::clicked, this, [&] {
            worst = std::max(worst, clock.elapsed() - postedAt);
            ++clicks;
        });
        const QPoint centre = controls(*form).cmdenviar->rect().center();
        while (!done) {
            postedAt = clock.elapsed();
            QCoreApplication::postEvent(
                controls(*form).cmdenviar,
                new QMouseEvent(QEvent::MouseButtonPress, centre,
                                controls(*form).cmdenviar->mapToGlobal(centre), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(
                controls(*form).cmdenviar,
                new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                controls(*form).cmdenviar->mapToGlobal(centre), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
            const int before = clicks;
            QTRY_VERIFY_WITH_TIMEOUT(clicks > before, 2000);
            QTest::qWait(30);
        }
        flood.join();
        qInfo("%d clicks during the flood, the slowest answered after %lld ms", clicks, worst);
        QVERIFY(clicks > 50);
        QVERIFY2(worst < 100, qPrintable(QString("%1 ms").arg(worst)));
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        QVERIFY(reports.isEmpty());
    }

    // A send refused for a full queue is still on screen when the device is pulled: the loss
    // replaces the refusal, whose «Espere a que salga lo pendiente» is no longer true, so one
    // message is up and it is the true one. The look is taken from a timer, so that a box that
    // waited for its answer would be seen too.
    void aLostLineReplacesTheRefusalItMakesUntrue() {
        window.desktop->onReport = nullptr;  // the real boxes
        connectOn(1);
        QCOMPARE(controls(*form).cmdcon->text(), QString("DESCONECTAR"));
        controls(*form).txtenviar->setText(QString(512 * 1024, 'q'));
        controls(*form).cmdenviar->click();  // queued: the device reads nothing
        auto boxesOnScreen = [] {
            QList<QMessageBox*> boxes;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    boxes << box;
                }
            }
            return boxes;
        };
        QStringList refusal;
        QStringList onceLost;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            const QList<QMessageBox*> boxes = boxesOnScreen();
            QStringList texts;
            for (QMessageBox* box : boxes) {
                texts << box->text();
            }
            if (refusal.isEmpty() && !texts.isEmpty()) {
                refusal = texts;
                com1->unplug();
            } else if (std::any_of(texts.begin(), texts.end(), [](const QString& text) {
                           return text.startsWith("Se ha perdido la conexión");
                       })) {
                onceLost = texts;
                look.stop();
                for (QMessageBox* box : boxes) {
                    box->close();
                }
            }
        });
        look.start(20);
        controls(*form).txtenviar->setText(QString(4 * 1024 * 1024, 'r'));
        controls(*form).cmdenviar->click();
        QTRY_VERIFY_WITH_TIMEOUT(!onceLost.isEmpty(), 10000);
        QCOMPARE(refusal.size(), 1);
        QVERIFY2(refusal.first().contains("Espere a que salga lo pendiente"),
                 qPrintable(refusal.first()));
        QCOMPARE(onceLost.size(), 1);
        QVERIFY2(onceLost.first().startsWith("Se ha perdido la conexión con COM1"),
                 qPrintable(onceLost.first()));
        QCOMPARE(controls(*form).cmdcon->text(), QString("CONECTAR"));
        QTRY_VERIFY(boxesOnScreen().isEmpty());
    }
};

VINTRALA_WINDOW_TEST_MAIN(FaultTest)
#include "form1_fault_test.moc"
