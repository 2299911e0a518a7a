// End to end through the real event loop: from a byte written on the device side to the label
// showing it; the program's CPU while connected and quiet; and sustained receive at full speed.
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "form1.h"
#include "form1_controls.h"
#include "measure.h"
#include "pty_pair.h"
#include "tail_label.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

using bench::cpuSeconds;
using bench::runFor;

// Sorts its own copy, so the caller's order stays. The index is p times the count, held to the
// last element: of 200 values, 0.50 reads index 100, and 1.0 would read 200 but is held to 199,
// the maximum. `values` must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing_support::PtyPair device;
    serial::PortTable table;
    table.fill(device.slavePath());
    testing_support::TestDesktop* desktop = nullptr;
    const auto window = testing_support::makeForm1<testing_support::RecordingForm1>(table, desktop);
    testing_support::RecordingForm1& form = *window;
    desktop->onReport = [](const QString& message) {
        std::fprintf(stderr, "message: %s\n", qPrintable(message));
    };
    form.show();
    controls(form).cmbsel->setCurrentIndex(0);
    controls(form).cmdcon->click();
    // --save: the same with «Guardar lo recibido…» on, which must not slow the display.
    const bool saving = bench::savingAsked(argc, argv);
    const std::filesystem::path savedTo = saving ? bench::startSaving(form, *desktop) : "";
    if (saving && savedTo.empty()) {
        std::fprintf(stderr, "the saving did not start\n");
        return 1;
    }
    const char* label = saving ? " while saving" : "";

    // Latency: a token at a random moment, timed until the tick that shows it.
    constexpr int kTokens = 200;
    std::vector<double> latencies;
    QElapsedTimer sentAt;
    QString expected;
    QObject::connect(controls(form).Timer1, &QTimer::timeout, [&] {
        if (!expected.isEmpty() && controls(form).lblmostrar->text() == expected) {
            latencies.push_back(double(sentAt.nsecsElapsed()) / 1e6);
            expected.clear();
        }
    });
    std::size_t tokenBytes = 0;  // what the saved file holds before the sustained receive
    for (int token = 0; token < kTokens; ++token) {
        runFor(std::chrono::milliseconds(
            static_cast<int>(QRandomGenerator::global()->bounded(20, 80))));
        expected = QStringLiteral("T%1").arg(token);
        device.write(expected.toStdString());
        tokenBytes += static_cast<std::size_t>(expected.size());
        sentAt.start();
        while (!expected.isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
    }
    std::printf("latency%s over %d tokens: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", label, kTokens,
                percentile(latencies, 0.50), percentile(latencies, 0.99),
                percentile(latencies, 1.0));

    // CPU while connected and quiet, beside the same idle window with its timer stopped.
    QElapsedTimer wall;
    auto quietCpuPercent = [&] {
        const double start = cpuSeconds();
        wall.start();
        runFor(std::chrono::milliseconds(10000));
        return 100.0 * (cpuSeconds() - start) / (double(wall.elapsed()) / 1000);
    };
    const double connected = quietCpuPercent();
    controls(form).Timer1->stop();
    const double idleWindow = quietCpuPercent();
    controls(form).Timer1->start();
    std::printf("quiet CPU over 10 s: %.3f %% of one core connected, %.3f %% with no poll\n",
                connected, idleWindow);

    // Sustained receive: the device writes as fast as the pty takes it for 3 s, then a last line
    // of its own, which the box must end with.
    std::atomic<bool> done = false;
    std::atomic<std::size_t> written = 0;
    const std::string lastLine = "fin del flujo\n";
    std::thread writer([&] {
        std::string chunk(4096, 'x');
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
            chunk[0] = static_cast<char>('a' + n % 26);
            device.write(chunk);
            written += chunk.size();
        }
        device.write(lastLine);
        written += lastLine.size();
        done = true;
    });
    const QString shownEnd = QString::fromStdString(lastLine);
    wall.restart();
    while (!done || !controls(form).lblmostrar->text().endsWith(shownEnd)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (wall.elapsed() > 20000) {
            break;
        }
    }
    const bool reachedTheEnd = controls(form).lblmostrar->text().endsWith(shownEnd);
    writer.join();
    if (saving) {
        controls(form).cmdcon->click();  // DESCONECTAR ends the saving
        const std::string saved = bench::fileText(savedTo);
        const bool whole = saved.size() == tokenBytes + written && saved.ends_with(lastLine);
        std::filesystem::remove(savedTo);
        std::printf("the file %s\n", whole ? "kept everything" : "LOST BYTES");
    }
    std::printf("sustained receive%s: %.2f MB/s over %.1f s, %s\n", label,
                double(written) / 1e6 / (double(wall.elapsed()) / 1000),
                double(wall.elapsed()) / 1000,
                reachedTheEnd ? "the box ends with the device's last line"
                              : "THE DEVICE'S LAST LINE NEVER SHOWED");
    return reachedTheEnd ? 0 : 1;
}
