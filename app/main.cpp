#include <QApplication>
#include <cstdio>

#include "form1.h"
#include "signal_closer.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    if (const char* missing = missingDisplayMessage()) {
        std::fputs(missing, stderr);
        return 1;
    }
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    Form1 window;
    closeOnTerminationSignals(window);
    window.show();
    return app.exec();
}
