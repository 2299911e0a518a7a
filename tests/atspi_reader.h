// Reads the window as a screen reader does: over the assistive technology bus, from Qt's AT-SPI
// bridge in this same process. Every call runs the event loop while it waits, so that the bridge
// can answer it.
#pragma once

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace testing_support {

// Finds the window's application once, in the constructor; later calls go to that bus name with an
// object path from pathOf or children, so check service() before using them.
class AtspiReader {
public:
    struct Action {
        QString name;
        QString description;
        bool operator==(const Action&) const = default;
    };

    // Connects to the bus and finds the application whose window `form` is.
    explicit AtspiReader(QObject* form) : connection_(nextName()), bus_(connectToBus(connection_)) {
        if (!bus_.isConnected()) {
            return;
        }
        const QString window = pathOf(form);
        // The registry's root lists the running applications, and each application's root lists
        // its windows; the one whose path equals the form's tells which bus name to talk to.
        for (const auto& [service, path] :
             references(call(kRegistry, kRoot, kAccessible, "GetChildren"))) {
            for (const auto& [owner, child] :
                 references(call(service, path, kAccessible, "GetChildren"))) {
                if (child == window) {
                    service_ = owner;
                }
            }
        }
    }
    // This only retires the name; the connection itself can close once bus_ is destroyed, after
    // this body.
    ~AtspiReader() { QDBusConnection::disconnectFromBus(connection_); }

    // Empty when the bus or the window could not be found.
    const QString& service() const { return service_; }

    // The path the bridge gives `object`.
    static QString pathOf(QObject* object) {
        return QStringLiteral("/org/a11y/atspi/accessible/") +
               QString::number(
                   QAccessible::uniqueId(QAccessible::queryAccessibleInterface(object)));
    }

    QString roleName(const QString& path) {
        return first(call(service_, path, kAccessible, "GetRoleName")).toString();
    }
    QString name(const QString& path) { return property(path, kAccessible, "Name").toString(); }
    QStringList children(const QString& path) {
        QStringList paths;
        for (const auto& reference : references(call(service_, path, kAccessible, "GetChildren"))) {
            paths << reference.second;
        }
        return paths;
    }
    QString text(const QString& path) {
        // An end offset of -1 asks for the text up to its end.
        return first(call(service_, path, kText, "GetText", {0, -1})).toString();
    }
    QList<Action> actions(const QString& path) {
        QList<Action> result;
        // The const matters: on a const QDBusArgument beginStructure reads, on a non-const one it
        // writes.
        const auto argument =
            first(call(service_, path, kAction, "GetActions")).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString name, description, keys;
            argument.beginStructure();
            // The third string, the key binding, is read to keep in step with the structure and
            // then dropped.
            argument >> name >> description >> keys;
            argument.endStructure();
            result.append({name, description});
        }
        argument.endArray();
        return result;
    }
    bool doAction(const QString& path, int index) {
        return first(call(service_, path, kAction, "DoAction", {index})).toBool();
    }

private:
    static constexpr const char* kRegistry = "org.a11y.atspi.Registry";
    static constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
    static constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
    static constexpr const char* kAction = "org.a11y.atspi.Action";
    static constexpr const char* kText = "org.a11y.atspi.Text";

    // Connection names are shared by the whole process, and connecting under one in use would hand
    // back the old connection, so each reader takes the next number: atspi-reader-1, then
    // atspi-reader-2.
    static QString nextName() {
        static int readers = 0;
        return QStringLiteral("atspi-reader-%1").arg(++readers);
    }
    // The accessibility bus is separate from the session bus, which only supplies its address.
    // Without a reply the address is empty and the connection comes out unconnected.
    static QDBusConnection connectToBus(const QString& name) {
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        const QString address = first(reply).toString();
        return QDBusConnection::connectToBus(address, name);
    }
    QDBusMessage call(const QString& service, const QString& path, const char* interface,
                      const char* method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // The bridge answers from this same process, so a plain blocking call would stop the very
        // loop that must reply and run into the 5-second timeout.
        return bus_.call(message, QDBus::BlockWithGui, 5000);
    }
    QVariant property(const QString& path, const char* interface, const char* name) {
        return first(call(service_, path, "org.freedesktop.DBus.Properties", "Get",
                          {QString::fromLatin1(interface), QString::fromLatin1(name)}))
            .value<QDBusVariant>()
            .variant();
    }
    // An error, a timeout or an empty reply gives an invalid QVariant, which the readers of text
    // turn into an empty string and doAction into false.
    static QVariant first(const QDBusMessage& reply) {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().constFirst()
                   : QVariant();
    }
    // An a(so) reply: bus names and paths.
    static QList<std::pair<QString, QString>> references(const QDBusMessage& reply) {
        QList<std::pair<QString, QString>> result;
        const QVariant value = first(reply);
        // A failed call leaves nothing to convert: an application that does not answer counts as
        // having no children, and the search goes on.
        if (!value.canConvert<QDBusArgument>()) {
            return result;
        }
        const auto argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            result.append({service, path.path()});
        }
        argument.endArray();
        return result;
    }

    // Declared before bus_, and so initialised before it: the constructor opens the connection
    // under this name.
    QString connection_;
    QDBusConnection bus_;
    QString service_;
};

}  // namespace testing_support
