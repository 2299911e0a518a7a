/*
 * Gets a process through the start of its QApplication and gives it Spanish texts. The environment
 * check needs no Qt object, so it can run before the application is built. While a guard lives,
 * Qt's messages go into a list: a fatal one ends the process with a single line, otherwise the
 * guard's destructor replays them. The list and the previous handler are shared by the whole
 * process, so two guards must not overlap.
 */
#include "startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

void installSpanishTranslations(QApplication& app) {
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    QLocale::setDefault(spanish);
    // Installing a translator does not hand it over to Qt, so the application is made its parent
    // and deletes it.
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
    // QT_QPA_PLATFORM alone is enough to go on: a platform such as offscreen needs no display.
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM")) {
        return "vintrala: hace falta una sesión gráfica (no hay DISPLAY ni WAYLAND_DISPLAY) / "
               "a graphical session is needed (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
    }
#endif
    return nullptr;
}

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

QtMessageHandler handlerBeforeStart = nullptr;
std::vector<HeldMessage> heldMessages;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt fails this way only when no platform could start; what it said before is its
        // reasons, which the one line replaces.
        const std::string line = unreachableDisplayMessage();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        // Returning would let Qt abort. _Exit skips destructors and the flushing of streams, hence
        // the flush before it.
        std::_Exit(1);
    }
    heldMessages.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

std::string unreachableDisplayMessage() {
    std::string names;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            // DISPLAY=:7 and QT_QPA_PLATFORM=xcb give "DISPLAY=:7, QT_QPA_PLATFORM=xcb".
            names += (names.empty() ? "" : ", ") + std::string(variable) + "=" + value;
        }
    }
    if (names.empty()) {
        names = "DISPLAY";
    }
    return "vintrala: no se puede conectar con la pantalla (" + names +
           ") / the display cannot be reached (" + names + ")\n";
}

DisplayStartGuard::DisplayStartGuard() {
    handlerBeforeStart = qInstallMessageHandler(holdStartMessage);
}

DisplayStartGuard::~DisplayStartGuard() {
    // The former handler comes back first; otherwise the replay would land in the list again.
    qInstallMessageHandler(handlerBeforeStart);
    for (const HeldMessage& message : std::exchange(heldMessages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
}
