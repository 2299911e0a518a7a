// The program as it starts, with COM1 on the given path: builds the window, connects COM1,
// prints "connected" and runs until it ends. signal_close_test signals it from outside.
//   signal_close_probe PATH [queue|ask]
// queue: sends BYTES bytes first, which the test's device never reads, so most stay queued.
// ask: also starts closing the window, and prints "asking" while the close question waits for an
// answer that never comes.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "signal_closer.h"
#include "startup.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

constexpr int kQueuedBytes = 4000000;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "uso: %s RUTA [queue|ask]\n", argv[0]);
        return 2;
    }
    const bool queue = argc == 3;
    const bool ask = argc == 3 && std::strcmp(argv[2], "ask") == 0;
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    serial::PortTable table;
    table.fill("/nonexistent");
    table[0] = argv[1];
    testing_support::TestDesktop* desktop = nullptr;
    const std::unique_ptr<Form1> form = testing_support::makeForm1(table, desktop);
    desktop->onReport = [](const QString& message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    };
    desktop->onConfirm = [](const QString&) {
        say("asking");
        QEventLoop unanswered;  // as a box nobody answers: only the end of the program ends it
        unanswered.exec();
        return false;
    };
    Form1& window = *form;
    closeOnTerminationSignals(window);
    window.show();
    controls(window).cmbsel->setCurrentIndex(0);
    controls(window).cmdcon->click();
    if (!testing_support::processHolds(argv[1])) {
        return 1;
    }
    if (queue) {
        controls(window).txtenviar->setText(QString(kQueuedBytes, 'q'));
        controls(window).cmdenviar->click();
    }
    say("connected");
    if (ask) {
        QTimer::singleShot(0, &window, [&] { window.close(); });
    }
    return app.exec();
}
