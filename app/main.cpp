#include <QApplication>

#include "form1.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    Form1 window;
    window.show();
    return app.exec();
}
