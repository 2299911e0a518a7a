// Takes docs/screenshot.png: the window connected to a pretend device, with its answer showing.
// Run under Xvfb (see docs/make_screenshot.sh) so that the real desktop platform draws it.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "form1.h"
#include "pty_pair.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s SALIDA.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    testing_support::PtyPair device;
    serial::PortTable table = serial::builtInPortTable();
    table[2] = device.slavePath();  // COM3, where a USB adapter would be
    Form1 form(table);
    form.show();
    form.cmbsel->setCurrentIndex(2);
    form.cmdcon->click();
    form.txtenviar->setText(QStringLiteral("hola"));
    form.cmdenviar->click();

    const std::string question = device.read(4);
    device.write(question == "hola" ? "HOLA\r\nLectura 1: temperatura 21,4 \xC2\xB0"
                                      "C\r\n"
                                    : "sin respuesta\r\n");
    int status = 1;
    QTimer::singleShot(500, [&] {
        status = form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return status;
}
