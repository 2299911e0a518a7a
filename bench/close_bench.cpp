// How long the window takes to ask, and whether it answers meanwhile, when it is closed or
// disconnected while sent bytes have not gone out: the real window on its own event loop, a pty
// as the device, read not at all or at the pace of a 9600 baud line.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "window_under_test.h"

using testing_support::controls;
using namespace std::chrono_literals;

namespace {

struct Figures {
    qint64 requestReturnedMs = -1;  // how long the close or the click held the event loop
    qint64 questionMs = -1;         // from the request to the question
    qint64 longestGapMs = 0;        // the longest the event loop went without a turn meanwhile
};

// `pace`: bytes the device reads every 100 ms, 0 for none.
Figures measure(bool closing, std::size_t sent, std::size_t pace) {
    testing_support::PtyPair device;
    testing_support::WindowUnderTest window;
    Form1& form = window.open(testing_support::portTable({}, device.slavePath()));
    controls(form).cmbsel->setCurrentIndex(0);
    controls(form).cmdcon->click();
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop && pace > 0) {
            device.read(pace, 0ms);
            std::this_thread::sleep_for(100ms);
        }
    });
    controls(form).txtenviar->setText(QString(static_cast<int>(sent), 'x'));
    controls(form).cmdenviar->click();
    QCoreApplication::processEvents();

    Figures figures;
    QElapsedTimer sinceRequest;
    QElapsedTimer sinceTurn;
    bool asked = false;
    window.desktop->onConfirm = [&](const QString&) {
        figures.questionMs = sinceRequest.elapsed();
        asked = true;
        return true;  // let it go, so the next run starts clean
    };
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        figures.longestGapMs = std::max(figures.longestGapMs, sinceTurn.restart());
    });
    turns.start(1);
    sinceRequest.start();
    sinceTurn.start();
    if (closing) {
        form.close();
    } else {
        controls(form).cmdcon->click();
    }
    figures.requestReturnedMs = sinceRequest.elapsed();
    QElapsedTimer limit;
    limit.start();
    while (!asked && limit.elapsed() < 5000 && form.isVisible() &&
           controls(form).cmdcon->text() == "DESCONECTAR") {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    figures.longestGapMs = std::max(figures.longestGapMs, sinceTurn.elapsed());
    turns.stop();
    stop = true;
    reader.join();
    window.close();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const struct {
        const char* what;
        std::size_t sent;
        std::size_t pace;
    } lines[] = {
        {"512 KB, a device that reads nothing", 512 * 1024, 0},
        {"200 KB, a device that reads 960 B/s", 200 * 1024, 96},
    };
    std::printf("%-11s %-38s %10s %10s %12s\n", "request", "line", "returned", "question",
                "longest gap");
    for (const bool closing : {true, false}) {
        for (const auto& line : lines) {
            const Figures f = measure(closing, line.sent, line.pace);
            std::printf(
                "%-10s %-38s %7lld ms %7lld ms %9lld ms\n", closing ? "close" : "DESCONECTAR",
                line.what, static_cast<long long>(f.requestReturnedMs),
                static_cast<long long>(f.questionMs), static_cast<long long>(f.longestGapMs));
        }
    }
    return 0;
}
