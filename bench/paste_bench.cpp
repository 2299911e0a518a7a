// A big paste into the real window: the text goes on the clipboard, Ctrl+V pastes it into the
// focused send box, and the probe measures how long the paste took to land, the CPU the window
// used over the next 5 s (and over the last 4 of them, when it should be idle), the resident
// memory the paste added (and after one more key), and how long a click in the box and a click on
// ENVIAR took to be answered. Memory is counted from before the text existed, so the clipboard's
// own copy is in it. The device on the other end of a pty reads everything.
//
//   paste_bench            32 KB, 1 MB, 8 MB and 50 MB, each in a fresh process
//   paste_bench BYTES      one size in this process
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "form1.h"
#include "form1_controls.h"
#include "measure.h"
#include "pty_pair.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

using bench::cpuSeconds;
using bench::runFor;

// Milliseconds until `action` and everything it posted (repaints included) has been handled.
double answeredAfter(const std::function<void()>& action) {
    QElapsedTimer clock;
    clock.start();
    action();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Words of varying length, so the text shapes like typed text rather than one repeated glyph.
QString sampleText(qsizetype size) {
    static const char* const words[] = {"hola ",    "puerto ", "serie ",  "9600 ",
                                        "baudios ", "dato ",   "ENVIAR ", "x "};
    QString text;
    text.reserve(size);
    for (std::size_t n = 0; text.size() < size; ++n) {
        text += QLatin1String(words[n % std::size(words)]);
    }
    text.truncate(size);
    return text;
}

int runOne(qsizetype size) {
    testing_support::PtyPair device;
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> arrived = 0;
    std::thread reader([&] {
        while (!stop) {
            arrived += device.readAvailable(std::chrono::milliseconds(20)).size();
        }
    });

    serial::PortTable table;
    table.fill(device.slavePath());
    testing_support::TestDesktop* desktop = nullptr;
    const std::unique_ptr<Form1> window = testing_support::makeForm1(table, desktop);
    Form1& form = *window;
    QStringList messages;
    desktop->onReport = [&](const QString& message) { messages << message; };
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form)) {
        std::fprintf(stderr, "the window never became active\n");
    }
    controls(form).cmbsel->setCurrentIndex(0);
    controls(form).cmdcon->click();
    QWidget* box = form.findChild<QWidget*>(QStringLiteral("txtenviar"));
    box->setFocus();

    runFor(std::chrono::milliseconds(300));
    const long residentBeforeText = testing_support::residentKilobytes();
    QGuiApplication::clipboard()->setText(sampleText(size));
    runFor(std::chrono::milliseconds(300));

    const double pasteMs =
        answeredAfter([&] { QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier); });
    const bool whole = form.textToSend().size() == std::size_t(size);

    const double cpuStart = cpuSeconds();
    runFor(std::chrono::milliseconds(1000));
    const double cpuFirstSecond = cpuSeconds() - cpuStart;
    runFor(std::chrono::milliseconds(4000));
    const double cpuFiveSeconds = cpuSeconds() - cpuStart;
    const long residentAfter = testing_support::residentKilobytes();

    const double boxClickMs = answeredAfter(
        [&] { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 10)); });
    const double sendClickMs =
        answeredAfter([&] { QTest::mouseClick(controls(form).cmdenviar, Qt::LeftButton); });
    const bool refused = !messages.isEmpty();
    // Counted from before the text existed, so the clipboard's copy is in it.
    auto perCharacter = [&](long residentKb) {
        return double(residentKb - residentBeforeText) * 1024.0 / double(size);
    };
    // A key typed after the paste gives the box a copy of its own, apart from the clipboard's.
    const double typeMs = answeredAfter([&] {
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_X);
    });
    runFor(std::chrono::milliseconds(300));
    const long residentEdited = testing_support::residentKilobytes();

    std::printf(
        "%9lld chars | paste %8.1f ms | CPU 5 s %5.2f s, last 4 s %5.2f s | resident %5ld MB, "
        "+%5.1f B/char, %5.1f after a key (%.1f ms) | click in box %7.1f ms | ENVIAR %7.1f ms "
        "(%s)%s\n",
        static_cast<long long>(size), pasteMs, cpuFiveSeconds, cpuFiveSeconds - cpuFirstSecond,
        residentAfter / 1024, perCharacter(residentAfter), perCharacter(residentEdited), typeMs,
        boxClickMs, sendClickMs, refused ? "refused" : "queued", whole ? "" : " TEXT CHANGED");
    std::fflush(stdout);
    if (refused) {
        std::printf("           message: %s\n", qPrintable(messages.first()));
    }
    stop = true;
    reader.join();
    return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc > 1) {
        QApplication app(argc, argv);
        return runOne(std::atoll(argv[1]));
    }
    QCoreApplication app(argc, argv);
    int status = 0;
    for (const long long size :
         {32LL * 1024, 1024LL * 1024, 8LL * 1024 * 1024, 50LL * 1024 * 1024}) {
        // A fresh process for each size, so one paste's memory does not count in the next.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromLocal8Bit(argv[0]), {QString::number(size)});
        child.waitForFinished(-1);
        status |= child.exitCode();
    }
    return status;
}
