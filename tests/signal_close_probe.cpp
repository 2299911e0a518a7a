// The program as it starts, with COM1 on the given path: builds the window, connects COM1,
// prints "connected" and runs until it is closed. signal_close_test signals it from outside.
//   signal_close_probe PATH
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <cstdio>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "signal_closer.h"
#include "startup.h"
#include "window_under_test.h"

using testing_support::controls;

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s RUTA\n", argv[0]);
        return 2;
    }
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
    Form1& window = *form;
    closeOnTerminationSignals(window);
    window.show();
    controls(window).cmbsel->setCurrentIndex(0);
    controls(window).cmdcon->click();
    if (!testing_support::processHolds(argv[1])) {
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    return app.exec();
}
