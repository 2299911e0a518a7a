// A device that prints as fast as its line takes bytes, through the real window and its event
// loop, side by side with a plain reader of the same pty (read() in a loop, nothing else):
// interleaved rounds of 20 MB each, with the throughput the device got from each, their ratio
// and the CPU each reader spent per MB. Then a device that prints in a loop at 1 MB/s in 10 ms
// slices for 5 s: how far the pty fell behind it (the most bytes it refused at once) and the
// window's CPU per MB. Each text shown is checked to hold the device's bytes in order, and
// with --save the file every byte. Last, the CPU of a connected,
// quiet window over 10 s.
//
//   stream_bench [LABEL] [--save]    LABEL starts each line of output, to tell runs apart;
//                                    --save keeps everything the window receives in a file
//                                    meanwhile («Guardar lo recibido…»), checked afterwards
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "form1.h"
#include "form1_controls.h"
#include "measure.h"
#include "pty_pair.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kFlatOutBytes = 20'000'000;
// Each reader, interleaved. A loaded machine sways single rounds by a tenth either way, which a
// median of 9 still showed as a few hundredths from run to run.
constexpr int kFlatOutRounds = 21;
constexpr std::size_t kSliceBytes = 10'000;  // every 10 ms: 1 MB/s
constexpr auto kSlice = 10ms;
constexpr auto kStreamTime = 5s;

using bench::cpuSeconds;
using bench::runFor;

// A device log: printable lines of 64 characters, the same sequence on both sides.
std::string deviceLog(std::size_t size) {
    std::string log;
    log.reserve(size);
    std::uint32_t state = 7;
    int column = 0;
    while (log.size() < size) {
        if (++column == 64) {
            column = 0;
            log.push_back('\n');
            continue;
        }
        state = state * 1103515245u + 12345u;
        log.push_back(static_cast<char>(' ' + (state >> 16) % 95));
    }
    return log;
}

// The window, noting each text it is given to show by the ends of its bytes, for a check against
// what the device wrote once the round is over: checking it meanwhile would slow the window.
class CheckingForm1 : public Form1 {
public:
    using Form1::Form1;

    struct Piece {
        std::string head;
        std::string tail;
        std::size_t size = 0;
    };
    const std::string* expected = nullptr;
    std::vector<Piece> pieces;

    void start(const std::string& log) {
        expected = &log;
        pieces.clear();
    }
    // The last text shown ends with the device's last bytes.
    bool shownTheEnd() const { return !pieces.empty() && expected->ends_with(pieces.back().tail); }
    // Each text's bytes are the device's, in order, at or after where the last one's ended;
    // only a long read is given just its end. The last one ends where the device stopped.
    bool inOrder() const {
        std::size_t end = 0;
        for (const Piece& piece : pieces) {
            std::size_t at = expected->compare(end, piece.head.size(), piece.head) == 0
                                 ? end
                                 : expected->find(piece.head, end);
            if (at == std::string::npos || (at != end && piece.size < terminal::kShownOfARead) ||
                expected->compare(at + piece.size - piece.tail.size(), piece.tail.size(),
                                  piece.tail) != 0) {
                return false;
            }
            end = at + piece.size;
        }
        return end == expected->size();
    }

    void setReceivedText(const std::u16string& shown, std::string_view bytes) override {
        constexpr std::size_t kEnds = 64;
        pieces.push_back({std::string(bytes.substr(0, kEnds)),
                          std::string(bytes.substr(bytes.size() - std::min(bytes.size(), kEnds))),
                          bytes.size()});
        Form1::setReceivedText(shown, bytes);
    }
};

// The device writing `bytes` as fast as the pty takes them, on a thread of its own.
class FlatOutDevice {
public:
    FlatOutDevice(int master, const std::string& bytes)
        : thread_([this, master, &bytes] {
              const auto start = Clock::now();
              std::size_t written = 0;
              while (written < bytes.size()) {
                  const ssize_t n =
                      ::write(master, bytes.data() + written,
                              std::min<std::size_t>(64 * 1024, bytes.size() - written));
                  if (n > 0) {
                      written += static_cast<std::size_t>(n);
                  } else {
                      pollfd p{master, POLLOUT, 0};
                      ::poll(&p, 1, 1000);
                  }
              }
              seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
              cpu_ = bench::cpuSeconds(RUSAGE_THREAD);
          }) {}
    // Waits for the last byte to be taken.
    void join() { thread_.join(); }
    double megabytesPerSecond(std::size_t size) const { return double(size) / 1e6 / seconds_; }
    double cpuUsed() const { return cpu_; }

private:
    double seconds_ = 0;
    double cpu_ = 0;
    std::thread thread_;  // last, so the figures above exist before it runs
};

struct Round {
    double megabytesPerSecond = 0;
    double cpuMsPerMB = 0;
    bool whole = false;
};

// The plainest reader: the slave opened raw, read() in a loop on this thread until all came.
Round plainRound(const std::string& slavePath, int master, const std::string& log) {
    const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    std::vector<char> buffer(64 * 1024);
    std::size_t received = 0;
    bool inOrder = true;
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    FlatOutDevice device(master, log);
    while (received < log.size()) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(n);
        inOrder &= received + count <= log.size() &&
                   std::memcmp(buffer.data(), log.data() + received, count) == 0;
        received += count;
    }
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    device.join();
    ::close(fd);
    return {device.megabytesPerSecond(log.size()), 1000 * cpu / (double(received) / 1e6),
            inOrder && received == log.size()};
}

// The window connected, the same device, until the window has shown the last byte; with
// `saving`, into a file as well, which must then hold the whole log.
Round windowRound(CheckingForm1& form, testing_support::TestDesktop& desktop, bool saving,
                  int master, const std::string& log) {
    controls(form).cmdcon->click();  // CONECTAR
    runFor(200ms);
    const std::filesystem::path savedTo = saving ? bench::startSaving(form, desktop) : "";
    form.start(log);
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    FlatOutDevice device(master, log);
    {
        QEventLoop loop;
        QElapsedTimer wall;
        wall.start();
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (form.shownTheEnd() || wall.elapsed() > 60000) {
                loop.quit();
            }
        });
        check.start(10);
        loop.exec();
    }
    device.join();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - device.cpuUsed();
    controls(form).cmdcon->click();  // DESCONECTAR, which ends the saving, everything written
    runFor(100ms);
    bool savedWhole = true;
    if (saving) {
        savedWhole = !savedTo.empty() && bench::fileText(savedTo) == log;
        std::filesystem::remove(savedTo);
    }
    return {device.megabytesPerSecond(log.size()), 1000 * cpu / (double(log.size()) / 1e6),
            form.inOrder() && savedWhole};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    runFor(500ms);  // let the window settle
    bool allWhole = true;

    // Flat out, the window beside the plain reader, one round of each in turn.
    {
        const std::string log = deviceLog(kFlatOutBytes);
        std::vector<double> plainRate, plainCpu, windowRate, windowCpu, ratios;
        for (int round = 0; round < kFlatOutRounds; ++round) {
            const Round plain = plainRound(device.slavePath(), device.master(), log);
            const Round shown = windowRound(form, *desktop, saving, device.master(), log);
            allWhole &= plain.whole && shown.whole;
            plainRate.push_back(plain.megabytesPerSecond);
            plainCpu.push_back(plain.cpuMsPerMB);
            windowRate.push_back(shown.megabytesPerSecond);
            windowCpu.push_back(shown.cpuMsPerMB);
            ratios.push_back(shown.megabytesPerSecond / plain.megabytesPerSecond);
            std::printf(
                "%sflat out, round %d: plain reader %.1f MB/s (%.2f ms CPU per MB), "
                "window %.1f MB/s (%.2f ms CPU per MB), %.2fx%s\n",
                label.c_str(), round + 1, plain.megabytesPerSecond, plain.cpuMsPerMB,
                shown.megabytesPerSecond, shown.cpuMsPerMB, ratios.back(),
                plain.whole && shown.whole ? "" : ", BYTES LOST OR CHANGED");
        }
        std::printf(
            "%sflat out, medians of %d rounds of %zu MB: plain reader %.1f MB/s, "
            "window %.1f MB/s, window/plain %.2fx (goal 0.95x); CPU per MB: plain "
            "reader %.2f ms, window %.2f ms\n",
            label.c_str(), kFlatOutRounds, kFlatOutBytes / 1'000'000, median(plainRate),
            median(windowRate), median(ratios), median(plainCpu), median(windowCpu));
    }

    // Paced at 1 MB/s, as a busy device log.
    controls(form).cmdcon->click();  // CONECTAR
    runFor(500ms);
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
    const std::string log = deviceLog(total);
    form.start(log);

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
            if ((done && form.shownTheEnd()) || wall.elapsed() > 60000) {
                loop.quit();
            }
        });
        check.start(50);
        loop.exec();
    }
    const double streamSeconds = double(wall.elapsed()) / 1000;
    writer.join();
    const double windowCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - writerCpu;
    const double megabytes = double(written) / 1e6;
    const bool pacedWhole = form.inOrder();
    allWhole &= pacedWhole;
    std::printf(
        "%spaced 1 MB/s for %lld s: %.2f MB in %.1f s, most refused by the pty %zu bytes "
        "(%.0f ms behind), %s\n",
        label.c_str(), static_cast<long long>(kStreamTime.count()), megabytes, streamSeconds,
        mostRefused, double(mostRefused) / double(kSliceBytes) * 10,
        pacedWhole ? "every byte in order" : "BYTES LOST OR CHANGED");
    std::printf("%swindow CPU while streaming%s: %.1f ms per MB\n", label.c_str(),
                saving ? " and saving" : "", 1000 * windowCpu / megabytes);
    if (saving) {
        controls(form).cmdcon->click();  // DESCONECTAR ends the saving, everything written
        const bool savedWhole = bench::fileText(savedTo) == log.substr(0, written);
        allWhole &= savedWhole;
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
    return allWhole && messages == 0 ? 0 : 1;
}
