// The program as it starts, with COM1 on the given path: builds the window, connects COM1,
// prints "connected" and runs until it is closed. signal_close_test signals it from outside.
//   signal_close_probe PATH
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <cstdio>

#include "form1.h"
#include "signal_closer.h"
#include "startup.h"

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
    Form1 window(table);
    new SignalCloser(&window);
    window.setMessageReporter(
        [](const QString& message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
    window.show();
    window.cmbsel->setCurrentIndex(0);
    window.cmdcon->click();
    if (!window.terminal().puerto.portOpen()) {
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    return app.exec();
}
