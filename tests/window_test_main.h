// main() for the window tests: the same start-up as the program, so Qt's texts are Spanish.
#pragma once

#include <QApplication>
#include <QTest>

#include "startup.h"

#define VINTRALA_WINDOW_TEST_MAIN(TestClass)    \
    int main(int argc, char* argv[]) {          \
        QApplication app(argc, argv);           \
        installSpanishTranslations(app);        \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }
