#include "startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>

void installSpanishTranslations(QApplication& app) {
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    QLocale::setDefault(spanish);
    auto* translator = new QTranslator(&app);
    // The Windows build carries its catalogue inside; other builds use Qt's installed ones.
    const QString places[] = {QStringLiteral(":/translations"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QApplication::applicationDirPath() + QStringLiteral("/translations")};
    for (const QString& place : places) {
        if (translator->load(spanish, QStringLiteral("qtbase"), QStringLiteral("_"), place)) {
            QApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;  // English Qt texts are the fallback; the window works the same
}

const char* missingDisplayMessage() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM")) {
        return "vintrala: hace falta una sesión gráfica (no hay DISPLAY ni WAYLAND_DISPLAY) / "
               "a graphical session is needed (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
    }
#endif
    return nullptr;
}
