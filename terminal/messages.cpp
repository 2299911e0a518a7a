#include "messages.h"

#include <QLocale>

namespace {

QString portName(std::int16_t number, const std::string& path) {
    return QStringLiteral("COM%1 (%2)").arg(number).arg(QString::fromStdString(path));
}

QString systemText(const serial::Error& error) {
    return QString::fromLocal8Bit(error.systemText.c_str());
}

QString unsentCount(std::size_t unsent) {
    const QString count = QLocale().toString(static_cast<qulonglong>(unsent));
    return unsent == 1 ? QStringLiteral("No se envió 1 byte.")
                       : QStringLiteral("No se enviaron %1 bytes.").arg(count);
}

QString joinGroupHint(const std::string& path) {
    const QString group = QString::fromStdString(serial::deviceOwnerGroup(path));
    if (group.isEmpty() || group == QLatin1String("root")) {
        return QStringLiteral(
            "Su usuario necesita permiso sobre el dispositivo; normalmente basta con unirse al "
            "grupo «dialout» (sudo usermod -aG dialout $USER) y volver a iniciar la sesión.");
    }
    return QStringLiteral(
               "Únase al grupo «%1», al que pertenece el dispositivo (sudo usermod -aG %1 $USER), "
               "y vuelva a iniciar la sesión.")
        .arg(group);
}

}  // namespace

QString openFailureMessage(std::int16_t number, const std::string& path,
                           const serial::Error& error) {
    using serial::Status;
    if (error.status == Status::InvalidPortNumber) {
        if (number == 0) {
            return QStringLiteral(
                "No ha elegido ningún puerto. Elija uno de la lista (COM1 a COM6) y pulse "
                "CONECTAR.");
        }
        return QStringLiteral("El puerto número %1 no existe. Elija uno de la lista (COM1 a COM6).")
            .arg(number);
    }
    const QString head = QStringLiteral("No se puede abrir %1: ").arg(portName(number, path));
    switch (error.status) {
        case Status::NoSuchPort:
            return head + QStringLiteral(
                              "el puerto no existe. Compruebe que el dispositivo está conectado y "
                              "elija el puerto correcto.");
        case Status::PermissionDenied:
            return head + QStringLiteral("permiso denegado. ") + joinGroupHint(path);
        case Status::Busy:
            return head + QStringLiteral(
                              "el puerto está en uso por otro programa. Ciérrelo y vuelva a "
                              "intentarlo.");
        case Status::NotASerialPort:
            return head + QStringLiteral("no es un puerto serie.");
        case Status::SettingsRefused:
            return head + QStringLiteral(
                              "el dispositivo no acepta 9600 baudios, 8 bits de datos, sin "
                              "paridad y 1 bit de parada.");
        case Status::DeviceGone:
            return head + QStringLiteral("el dispositivo se ha desconectado.");
        case Status::Ok:
        case Status::InvalidPortNumber:
        case Status::Other:
            break;
    }
    return head + systemText(error) + QLatin1Char('.');
}

QString lostLineMessage(std::int16_t number, const std::string& path, const serial::Error& error,
                        std::size_t unsent) {
    QString message = QStringLiteral(
                          "Se ha perdido la conexión con %1: el dispositivo se ha desconectado o "
                          "ha dejado de responder.")
                          .arg(portName(number, path));
    if (error.status != serial::Status::DeviceGone && !error.systemText.empty()) {
        message += QStringLiteral(" (%1)").arg(systemText(error));
    }
    if (unsent > 0) {
        message += QLatin1Char(' ') + unsentCount(unsent);
    }
    return message;
}

QString unsentOutputMessage(std::int16_t number, const std::string& path, std::size_t unsent) {
    return QStringLiteral("Se ha desconectado %1 antes de terminar el envío. ")
               .arg(portName(number, path)) +
           unsentCount(unsent);
}
