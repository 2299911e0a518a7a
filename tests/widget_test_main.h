// main() for the tests of a widget on its own: Qt's own texts in Spanish, as the program has
// them, without the rest of the program.
#pragma once

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTest>
#include <QTranslator>

#define VINTRALA_WIDGET_TEST_MAIN(TestClass)                                       \
    int main(int argc, char* argv[]) {                                             \
        QApplication app(argc, argv);                                              \
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));            \
        QTranslator spanish;                                                       \
        if (spanish.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), \
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {    \
            QApplication::installTranslator(&spanish);                             \
        }                                                                          \
        TestClass test;                                                            \
        return QTest::qExec(&test, argc, argv);                                    \
    }
