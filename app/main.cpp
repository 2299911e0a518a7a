#include <QApplication>
#include <cstdio>

#include "form1.h"
#include "startup.h"
#ifndef _WIN32
#include "signal_closer.h"
#endif

int main(int argc, char* argv[]) {
    if (const char* missing = missingDisplayMessage()) {
        std::fputs(missing, stderr);
        return 1;
    }
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    Form1 window;
#ifndef _WIN32
    new SignalCloser(&window);  // owned by the window
#endif
    window.show();
    return app.exec();
}
