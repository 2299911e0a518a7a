// A device that prints in a loop, through the real window and its event loop: 1 MB/s in 10 ms
// slices for 5 s on a pty. Reports how far the pty fell behind the device (the most bytes it
// refused at once), whether every byte arrived in order, and the window's CPU per MB; then the
// CPU of a connected, quiet window over 10 s.
//
//   stream_bench [LABEL] [--save]    LABEL starts each line of output, to tell runs apart;
//                                    --save keeps everything received in a file meanwhile
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "form1.h"
#include "form1_controls.h"
#include "measure.h"
#include "pty_pair.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kSliceBytes = 10'000;  // every 10 ms: 1 MB/s
constexpr auto kSlice = 10ms;
constexpr auto kStreamTime = 5s;

using bench::cpuSeconds;
using bench::runFor;

// A device log: printable lines of 64 characters, the same sequence on both sides.
class LogText {
public:
    char next() {
        if (++column_ == 64) {
            column_ = 0;
            return '\n';
        }
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<char>(' ' + (state_ >> 16) % 95);
    }

private:
    std::uint32_t state_ = 7;
    int column_ = 0;
};

// The window, checking each text it is given to show against what the device wrote.
class CheckingForm1 : public Form1 {
public:
    using Form1::Form1;
    const std::string* expected = nullptr;
    std::size_t received = 0;
    bool inOrder = true;

    void setReceivedText(const std::u16string& shown, std::string_view bytes) override {
        if (received + shown.size() > expected->size()) {
            inOrder = false;
        } else {
            for (std::size_t i = 0; i < shown.size(); ++i) {
                inOrder &= shown[i] == static_cast<unsigned char>((*expected)[received + i]);
            }
            received += shown.size();
        }
        Form1::setReceivedText(shown, bytes);
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool saving = bench::savingAsked(argc, argv);
    const std::string label =
        argc > 1 && std::strcmp(argv[1], "--save") != 0 ? std::string(argv[1]) + ": " : "";
    testing_support::PtyPair device;
    serial::PortTable table;
    table.fill(device.slavePath());
    testing_support::TestDesktop* desktop = nullptr;
    const auto window = testing_support::makeForm1<CheckingForm1>(table, desktop);
    CheckingForm1& form = *window;
    int messages = 0;
    desktop->onReport = [&](const QString& message) {
        ++messages;
        std::fprintf(stderr, "message: %s\n", qPrintable(message));
    };
    form.show();
    controls(form).cmbsel->setCurrentIndex(0);
    controls(form).cmdcon->click();
    runFor(500ms);  // let the window settle
    std::filesystem::path savedTo;
    if (saving) {
        savedTo = bench::startSaving(form, *desktop);
        if (savedTo.empty()) {
            std::fprintf(stderr, "the saving did not start\n");
            return 1;
        }
    }

    // Made before the clock starts, so that neither the device's writing nor the check below
    // costs much of the CPU measured.
    const std::size_t total = kSliceBytes * std::size_t(kStreamTime / kSlice);
    std::string log;
    LogText text;
    while (log.size() < total) {
        log.push_back(text.next());
    }
    form.expected = &log;
    std::size_t& received = form.received;
    bool& inOrder = form.inOrder;

    std::atomic<bool> done = false;
    std::atomic<std::size_t> written = 0;
    std::size_t mostRefused = 0;
    double writerCpu = 0;
    std::thread writer([&] {
        std::size_t made = 0;  // bytes the device meant to have written by now
        auto due = Clock::now();
        while (written < total) {
            made = std::min(total, made + kSliceBytes);
            while (written < made) {
                const ssize_t n = ::write(device.master(), log.data() + written, made - written);
                if (n <= 0) {
                    break;  // the pty is full: the rest waits for the next slice
                }
                written += static_cast<std::size_t>(n);
            }
            mostRefused = std::max(mostRefused, made - written);
            due += kSlice;
            std::this_thread::sleep_until(due);
        }
        writerCpu = cpuSeconds(RUSAGE_THREAD);
        done = true;
    });

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    {
        // processEvents() with a time limit never sleeps, so wait in a loop of our own.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if ((done && received >= written) || wall.elapsed() > 60000) {
                loop.quit();
            }
        });
        check.start(50);
        loop.exec();
    }
    const double streamSeconds = double(wall.elapsed()) / 1000;
    writer.join();
    const double windowCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - writerCpu;
    const double megabytes = double(received) / 1e6;
    std::printf(
        "%spaced 1 MB/s for %lld s: %.2f MB in %.1f s, most refused by the pty %zu bytes "
        "(%.0f ms behind), %s\n",
        label.c_str(), static_cast<long long>(kStreamTime.count()), megabytes, streamSeconds,
        mostRefused, double(mostRefused) / double(kSliceBytes) * 10,
        inOrder && received == written ? "every byte in order" : "BYTES LOST OR CHANGED");
    std::printf("%swindow CPU while streaming%s: %.1f ms per MB\n", label.c_str(),
                saving ? " and saving" : "", 1000 * windowCpu / megabytes);
    bool savedWhole = true;
    if (saving) {
        controls(form).cmdcon->click();  // DESCONECTAR ends the saving, everything written
        savedWhole = bench::fileText(savedTo) == log.substr(0, written);
        std::filesystem::remove(savedTo);
        std::printf("%sthe file %s\n", label.c_str(),
                    savedWhole ? "holds every byte in order" : "DIFFERS FROM WHAT CAME");
        controls(form).cmdcon->click();
        runFor(200ms);
    }

    // Quiet and connected, then the same window with Timer1 stopped: the difference is what
    // the ticks cost, wake-ups of the event loop included.
    auto quietCpuMs = [&] {
        runFor(1000ms);
        const double start = cpuSeconds(RUSAGE_SELF);
        runFor(10000ms);
        return 1000 * (cpuSeconds(RUSAGE_SELF) - start);
    };
    const double connected = quietCpuMs();
    controls(form).Timer1->stop();
    const double noTicks = quietCpuMs();
    std::printf("%sconnected and quiet: %.1f ms CPU per 10 s (%.1f ms with Timer1 stopped)\n",
                label.c_str(), connected, noTicks);
    return inOrder && received == written && savedWhole && messages == 0 ? 0 : 1;
}
