#include <QApplication>
#include <cstdio>
#include <memory>

#include "form1.h"
#include "signal_closer.h"
#include "startup.h"
#include "window_place.h"

int main(int argc, char* argv[]) {
    if (const char* missing = missingDisplayMessage()) {
        std::fputs(missing, stderr);
        return 1;
    }
    auto displayStart = std::make_unique<DisplayStartGuard>();
    QApplication app(argc, argv);
    displayStart.reset();
    installSpanishTranslations(app);
    Form1 window;
    closeOnTerminationSignals(window);
    cascadeFromOpenCopy(window);
    window.show();
    return app.exec();
}
