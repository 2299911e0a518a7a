#include "startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void installSpanishTranslations(QApplication& app) {
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    QLocale::setDefault(spanish);
    auto* translator = new QTranslator(&app);
    // A Windows deployment ships the catalogues beside the executable instead.
    const QString places[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QApplication::applicationDirPath() + QStringLiteral("/translations")};
    for (const QString& place : places) {
        if (translator->load(spanish, QStringLiteral("qtbase"), QStringLiteral("_"), place)) {
            QApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;  // English Qt texts are the fallback; the window works the same
}
