// Soak: connect, send, receive and pull the cable, over and over for a set time, through the real
// window and event loop. Prints descriptors, resident memory and poll-tick timing at the start
// and at the end, so a slow leak or a loop that falls behind shows up.
//
//   soak [SECONDS]    default 600
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "temp_dir.h"
#include "window_under_test.h"

namespace fs = std::filesystem;

using testing_support::controls;

namespace {

// Tick figures cover only the intervals still held when the sample is taken, and stay 0 when there
// are none. The field order matters, because sample() fills it by position.
struct Sample {
    int descriptors;
    long residentKb;
    double tickMeanMs;
    double tickWorstMs;
    long cycles;
};

void print(const char* when, const Sample& s) {
    std::printf(
        "%-5s after %6ld cycles: %d descriptors, %ld KB resident, poll ticks every %.1f ms "
        "on average, %.1f ms at worst\n",
        when, s.cycles, s.descriptors, s.residentKb, s.tickMeanMs, s.tickWorstMs);
}

// Keeps the event loop turning until done() holds or limitMs has passed. A timeout is not
// reported, so a caller that cares must test its condition again.
void waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;

    const testing_support::TempDir dir;
    // The port table is filled once with this path, so it has to stay the same while the ptys
    // behind it come and go.
    const fs::path link = dir / "ttyUSB0";
    std::unique_ptr<testing_support::PtyPair> device;
    auto plugIn = [&] {
        device = std::make_unique<testing_support::PtyPair>();
        // create_symlink() throws if the name exists, so the old link goes first; on the first
        // call there is none, and remove() merely returns false.
        fs::remove(link);
        fs::create_symlink(device->slavePath(), link);
    };
    plugIn();

    serial::PortTable table;
    table.fill(link.string());
    testing_support::TestDesktop* desktop = nullptr;
    const std::unique_ptr<Form1> window = testing_support::makeForm1(table, desktop);
    Form1& form = *window;
    long lostMessages = 0;
    // Counts each report the window makes, whatever its text.
    desktop->onReport = [&](const QString&) { ++lostMessages; };
    form.show();
    controls(form).cmbsel->setCurrentIndex(0);

    // Tick timing over a sliding window of the latest ticks.
    std::vector<double> intervals;
    QElapsedTimer tickClock;
    QObject::connect(controls(form).Timer1, &QTimer::timeout, [&] {
        // The first tick after invalidate() has no predecessor: it only starts the clock.
        if (tickClock.isValid()) {
            intervals.push_back(double(tickClock.nsecsElapsed()) / 1e6);
            // The 1001st interval drops the oldest 500 and leaves 501, so memory stays bounded
            // during a long run.
            if (intervals.size() > 1000) {
                intervals.erase(intervals.begin(), intervals.begin() + 500);
            }
        }
        tickClock.start();
    });
    auto sample = [&](long cycles) {
        Sample s{testing_support::openDescriptorCount(), testing_support::residentKilobytes(), 0, 0,
                 cycles};
        if (!intervals.empty()) {
            for (double i : intervals) {
                s.tickMeanMs += i;
            }
            s.tickMeanMs /= double(intervals.size());
            s.tickWorstMs = *std::max_element(intervals.begin(), intervals.end());
        }
        return s;
    };

    QElapsedTimer total;
    total.start();
    long cycles = 0;
    bool failed = false;
    Sample first{};
    std::string firstDescriptors;
    // Checked between cycles only, so a cycle once begun runs to its end. The long long factor
    // keeps a large SECONDS from overflowing int.
    while (total.elapsed() < seconds * 1000LL) {
        // Keeps the pause between two connections from counting as one long tick.
        tickClock.invalidate();
        controls(form).cmdcon->click();
        // No events are processed after the click, so connecting must finish within click()
        // itself.
        if (controls(form).cmdcon->text() !=
            QString::fromStdU16String(terminal::kDisconnectCaption)) {
            std::fprintf(stderr, "cycle %ld: connect failed\n", cycles);
            failed = true;
            break;
        }
        controls(form).txtenviar->setText(QStringLiteral("ping %1").arg(cycles));
        controls(form).cmdenviar->click();
        device->write("pong " + std::to_string(cycles));
        // The cycle number makes each reply unique, so text left from the previous cycle cannot
        // end the wait early.
        const QString reply = QStringLiteral("pong %1").arg(cycles);
        waitUntil([&] { return controls(form).lblmostrar->text() == reply; }, 2000);
        if (controls(form).lblmostrar->text() != reply) {
            std::fprintf(stderr, "cycle %ld: no reply\n", cycles);
            failed = true;
            break;
        }
        // Every tenth cycle pulls the cable instead of pressing DESCONECTAR.
        if (cycles % 10 == 9) {
            device->unplug();
            // The window learns of the loss through the event loop, so it gets time to return to
            // the connect caption before the link points to a new pty.
            waitUntil(
                [&] {
                    return controls(form).cmdcon->text() ==
                           QString::fromStdU16String(terminal::kConnectCaption);
                },
                2000);
            plugIn();
        } else {
            controls(form).cmdcon->click();
        }
        ++cycles;
        // By now cycles 9, 19 and so on to 99 have pulled the cable, so the baseline follows ten
        // losses and replugs.
        if (cycles == 100) {
            first = sample(cycles);
            firstDescriptors = testing_support::describeDescriptors();
            print("start", first);
        }
    }
    // After a failed cycle this is taken wherever the loop broke off, possibly still connected.
    const Sample last = sample(cycles);
    print("end", last);
    std::printf("%ld cycles in %.0f s, %ld lost-device messages\n", cycles,
                double(total.elapsed()) / 1000, lostMessages);
    // Compares the descriptions, not the counts, so one descriptor replaced by a different one can
    // show too.
    const bool leaked = testing_support::describeDescriptors() != firstDescriptors;
    if (leaked) {
        std::fprintf(stderr, "descriptors changed:\n%s",
                     testing_support::describeDescriptors().c_str());
    }
    // Memory and tick timing are only printed; they do not affect the exit status.
    return failed || leaked ? 1 : 0;
}
