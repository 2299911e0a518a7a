// Soak: connect, send, receive and pull the cable, over and over for a set time, through the real
// window and event loop. Prints descriptors, memory and poll-tick timing once the caches are warm
// and at the end, and fails when a cycle goes wrong, a descriptor is left behind, memory grows or
// a message comes that no unplug explains, so a slow leak or a loop that falls behind shows up.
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
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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

// Qt fills its caches in the first cycles; growth is counted from here on.
constexpr long kWarmUpCycles = 500;
// As in the suite's short leak check: a 64-byte block kept by every cycle fails the run. A
// container of Qt's that doubles, or the allocator's per-thread caches filling, moves the count
// by some tens of kilobytes once.
constexpr long kHeapBytesPerCycle = 64;
constexpr long kHeapSlackBytes = 64 * 1024;
constexpr long kResidentGrowthKb = 1024;

struct Sample {
    int descriptors;
    long residentKb;
    std::size_t heapBytes;
    double tickMeanMs;
    double tickWorstMs;
    long cycles;
};

void print(const char* when, const Sample& s) {
    std::printf(
        "%-5s after %6ld cycles: %d descriptors, %ld KB resident, %zu bytes of heap in use, poll "
        "ticks every %.1f ms on average, %.1f ms at worst\n",
        when, s.cycles, s.descriptors, s.residentKb, s.heapBytes, s.tickMeanMs, s.tickWorstMs);
}

void waitUntil(const std::function<bool()>& done, int limitMs) {
    // processEvents() with a time limit does not wait for events, so it would spin; this timer
    // wakes the wait instead, and the limit holds with nothing else due.
    QTimer wake;
    wake.start(10);
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, in order with errors
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;

    const testing_support::TempDir dir;
    const fs::path link = dir / "ttyUSB0";
    std::unique_ptr<testing_support::PtyPair> device;
    auto plugIn = [&] {
        device = std::make_unique<testing_support::PtyPair>();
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
    desktop->onReport = [&](const QString&) { ++lostMessages; };
    form.show();
    controls(form).cmbsel->setCurrentIndex(0);

    // Tick timing over a sliding window of the latest ticks.
    std::vector<double> intervals;
    QElapsedTimer tickClock;
    QObject::connect(controls(form).Timer1, &QTimer::timeout, [&] {
        if (tickClock.isValid()) {
            intervals.push_back(double(tickClock.nsecsElapsed()) / 1e6);
            if (intervals.size() > 1000) {
                intervals.erase(intervals.begin(), intervals.begin() + 500);
            }
        }
        tickClock.start();
    });
    auto sample = [&](long cycles) {
        Sample s{testing_support::openDescriptorCount(),
                 testing_support::residentKilobytes(),
                 testing_support::heapInUseBytes(),
                 0,
                 0,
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
    long unplugs = 0;
    bool failed = false;
    Sample first{};
    std::string firstDescriptors;
    while (total.elapsed() < seconds * 1000LL) {
        tickClock.invalidate();
        controls(form).cmdcon->click();
        if (controls(form).cmdcon->text() !=
            QString::fromStdU16String(terminal::kDisconnectCaption)) {
            std::fprintf(stderr, "cycle %ld: connect failed\n", cycles);
            failed = true;
            break;
        }
        controls(form).txtenviar->setText(QStringLiteral("ping %1").arg(cycles));
        controls(form).cmdenviar->click();
        device->write("pong " + std::to_string(cycles));
        const QString reply = QStringLiteral("pong %1").arg(cycles);
        waitUntil([&] { return controls(form).lblmostrar->text() == reply; }, 2000);
        if (controls(form).lblmostrar->text() != reply) {
            std::fprintf(stderr, "cycle %ld: no reply\n", cycles);
            failed = true;
            break;
        }
        if (!testing_support::processHolds(device->slavePath())) {
            std::fprintf(stderr, "cycle %ld: the line is not open\n", cycles);
            failed = true;
            break;
        }
        const std::string sent = "ping " + std::to_string(cycles);
        if (const std::string arrived = device->read(sent.size()); arrived != sent) {
            std::fprintf(stderr, "cycle %ld: the device got \"%s\", not \"%s\"\n", cycles,
                         arrived.c_str(), sent.c_str());
            failed = true;
            break;
        }
        // Every tenth cycle pulls the cable instead of pressing DESCONECTAR.
        if (cycles % 10 == 9) {
            device->unplug();
            ++unplugs;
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
        if (cycles == kWarmUpCycles) {
            first = sample(cycles);
            firstDescriptors = testing_support::describeDescriptors();
            print("start", first);
        }
    }
    waitUntil([&] { return lostMessages >= unplugs; }, 2000);  // the last unplug's message
    const Sample last = sample(cycles);
    print("end", last);
    std::printf("%ld cycles in %.0f s, %ld lost-device messages for %ld unplugs\n", cycles,
                double(total.elapsed()) / 1000, lostMessages, unplugs);
    if (cycles <= kWarmUpCycles) {
        std::fprintf(stderr, "too short: growth is counted after %ld cycles\n", kWarmUpCycles);
        return 1;
    }
    if (lostMessages != unplugs) {
        std::fprintf(stderr, "a message came that no unplug explains\n");
        failed = true;
    }
    if (const std::string now = testing_support::describeDescriptors(); now != firstDescriptors) {
        std::fprintf(stderr, "descriptors changed since cycle %ld: %d then, %d now\n",
                     kWarmUpCycles, first.descriptors, last.descriptors);
        failed = true;
    }
    const long counted = cycles - kWarmUpCycles;
    const long heapGrowth = static_cast<long>(last.heapBytes) - static_cast<long>(first.heapBytes);
    const long residentGrowth = last.residentKb - first.residentKb;
    std::printf("over the last %ld cycles: heap in use %+ld bytes, resident memory %+ld KB\n",
                counted, heapGrowth, residentGrowth);
    if (heapGrowth >= counted * kHeapBytesPerCycle + kHeapSlackBytes) {
        std::fprintf(stderr, "the heap grew by %ld bytes, %.0f a cycle\n", heapGrowth,
                     double(heapGrowth) / double(counted));
        failed = true;
    }
    if (residentGrowth >= kResidentGrowthKb) {
        std::fprintf(stderr, "resident memory grew by %ld KB\n", residentGrowth);
        failed = true;
    }
    return failed ? 1 : 0;
}
