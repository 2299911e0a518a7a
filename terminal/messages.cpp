#include "messages.h"

#include <algorithm>
#include <cerrno>

#include "text.h"

namespace terminal {
namespace {

bool sameLetters(char16_t a, char16_t b) {
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
    return upper(a) == upper(b);
}

// The port by its name, and by its device path where that says more: on Windows the path is
// the name itself, perhaps behind the device namespace's \\.\ and in any case.
std::u16string portName(std::int16_t number, const std::string& path) {
    const std::u16string name = u"COM" + spanishCount(static_cast<std::size_t>(number));
    const std::u16string full = fromSystem(path);
    std::u16string_view bare = full;
    if (bare.substr(0, 4) == u"\\\\.\\") {
        bare.remove_prefix(4);
    }
    const bool same = std::equal(bare.begin(), bare.end(), name.begin(), name.end(), sameLetters);
    return same ? name : name + u" (" + full + u")";
}

// Our own words for the errno values an open, a read or a write of a line may meet.
struct ErrnoWording {
    int number;
    const char16_t* words;
};

constexpr ErrnoWording kErrnoWordings[] = {
    {EPERM, u"operación no permitida"},
    {ENOENT, u"no existe el archivo o el directorio"},
    {EINTR, u"la llamada al sistema se interrumpió"},
    {EIO, u"error de entrada/salida"},
    {ENXIO, u"no existe el dispositivo o la dirección"},
    {E2BIG, u"la lista de argumentos es demasiado larga"},
    {EBADF, u"el descriptor de archivo no es válido"},
    {EAGAIN, u"el recurso no está disponible por ahora"},
    {ENOMEM, u"no queda memoria"},
    {EACCES, u"permiso denegado"},
    {EFAULT, u"dirección incorrecta"},
    {EBUSY, u"el dispositivo o el recurso está ocupado"},
    {EEXIST, u"el archivo ya existe"},
    {ENODEV, u"no existe el dispositivo"},
    {ENOTDIR, u"no es un directorio"},
    {EISDIR, u"es un directorio"},
    {EINVAL, u"argumento no válido"},
    {ENFILE, u"el sistema tiene demasiados archivos abiertos"},
    {EMFILE, u"el programa tiene demasiados archivos abiertos"},
    {ENOTTY, u"el dispositivo no es un terminal"},
    {ETXTBSY, u"el archivo de texto está ocupado"},
    {ENOSPC, u"no queda espacio en el dispositivo"},
    {EROFS, u"el sistema de archivos es de solo lectura"},
    {EPIPE, u"la tubería está rota"},
    {EDEADLK, u"se evitó un bloqueo mutuo"},
    {ENAMETOOLONG, u"el nombre del archivo es demasiado largo"},
    {ENOLCK, u"no quedan bloqueos disponibles"},
    {ENOSYS, u"la función no está implementada"},
    {ELOOP, u"hay demasiados niveles de enlaces simbólicos"},
    {EOVERFLOW, u"el valor es demasiado grande para el tipo de datos"},
    {EOPNOTSUPP, u"la operación no está admitida"},
    {ETIMEDOUT, u"se agotó el tiempo de espera"},
    {ECANCELED, u"la operación se canceló"},
};

// The system's reason in Spanish. The C library words an errno in English, so the number gets
// our words, or is given as a number when we have none; Windows already words its errors in the
// language of the system.
std::u16string systemText(const serial::Error& error) {
    if (error.errorNumber == 0) {
        return fromSystem(error.systemText);
    }
    for (const ErrnoWording& wording : kErrnoWordings) {
        if (wording.number == error.errorNumber) {
            return wording.words;
        }
    }
    return u"el sistema devolvió el error número " +
           spanishCount(static_cast<std::size_t>(error.errorNumber));
}

std::u16string unsentCount(std::size_t unsent) {
    return unsent == 1 ? u"No se envió 1 byte."
                       : u"No se enviaron " + spanishCount(unsent) + u" bytes.";
}

std::u16string bytes(std::size_t count) {
    return count == 1 ? u"1 byte" : spanishCount(count) + u" bytes";
}

// The command on a line of its own, so that a message box never breaks it and it can be
// copied whole.
std::u16string command(const std::u16string& text) {
    return u"\n\n" + text + u"\n\n";
}

std::u16string joinGroupHint(const serial::DeviceAccess& access) {
    const std::u16string group = fromSystem(access.group);
    if (!access.known) {
        return u"Su usuario necesita permiso sobre el dispositivo; normalmente basta con unirse al "
               u"grupo «dialout» con esta orden:" +
               command(u"sudo usermod -aG dialout $USER") + u"Después, vuelva a iniciar la sesión.";
    }
    if (!access.groupMayOpen || group.empty() || group == u"root") {
        // Joining a group would not help, and joining root's would give away far too much.
        return u"Ningún grupo de usuarios tiene permiso de lectura y escritura sobre el "
               u"dispositivo, así que unirse a uno no basta. Pida a quien administra el sistema "
               u"que le dé acceso (por ejemplo, con una regla de udev).";
    }
    return u"Únase al grupo «" + group + u"», al que pertenece el dispositivo, con esta orden:" +
           command(u"sudo usermod -aG " + group + u" $USER") +
           u"Después, vuelva a iniciar la sesión.";
}

// No holder named means the line's own state refused it. On Linux another program claimed it
// for itself (flock, the exclusive mode), and nothing this user may see says which program that
// is: say that much and no more. On Windows every open is exclusive, so any program that has
// the port open refuses it, this program's other window too.
std::u16string inUseBy(const std::string& holder, serial::System system) {
    if (holder.empty() && system == serial::System::Windows) {
        return u"el puerto está abierto en otro programa (Windows no deja que dos programas, ni "
               u"dos ventanas de Vintrala, usen el mismo puerto a la vez). Ciérrelo y vuelva a "
               u"intentarlo.";
    }
    if (holder.empty()) {
        return u"el puerto está en uso por otro programa, que lo tiene reservado en exclusiva; no "
               u"se puede saber cuál es. Ciérrelo y vuelva a intentarlo.";
    }
    return u"el puerto está en uso por otro programa (" + fromSystem(holder) +
           u"). Ciérrelo y vuelva a intentarlo.";
}

// What the user typed, as far as a message has room for it.
std::u16string typedText(const std::u16string& typed) {
    constexpr std::size_t kShown = 40;
    return typed.size() > kShown ? typed.substr(0, kShown) + u"…" : typed;
}

}  // namespace

std::u16string noEntryMessage(const std::u16string& typed) {
    // A field left blank, or with the starting row of hyphens, names nothing.
    if (typed.find_first_not_of(u" -") == std::u16string::npos) {
        return u"No ha elegido ningún puerto. Elija uno de la lista (COM1 a COM6) y pulse "
               u"CONECTAR.";
    }
    return u"\"" + typedText(typed) + u"\" no está en la lista: elija un puerto de COM1 a COM6.";
}

std::u16string openFailureMessage(std::int16_t number, const std::string& path,
                                  const serial::Error& error, serial::System system) {
    using serial::Status;
    if (error.status == Status::InvalidPortNumber) {
        if (number == 0) {
            return noEntryMessage({});
        }
        return u"El puerto número " + spanishCount(static_cast<std::size_t>(number)) +
               u" no existe. Elija uno de la lista (COM1 a COM6).";
    }
    const std::u16string head = u"No se puede abrir " + portName(number, path) + u": ";
    switch (error.status) {
        case Status::NoSuchPort:
            return head +
                   u"el puerto no existe. Compruebe que el dispositivo está conectado y elija el "
                   u"puerto correcto.";
        case Status::PermissionDenied:
            return head + u"permiso denegado. " + joinGroupHint(error.access);
        case Status::Busy:
            return head + inUseBy(error.holder, system);
        case Status::SystemConsole:
            return head +
                   u"es la consola del sistema, donde el sistema escribe sus mensajes y puede "
                   u"esperar un inicio de sesión. Elija otro puerto.";
        case Status::NotASerialPort:
            return head + u"no es un puerto serie.";
        case Status::SettingsRefused:
            return head +
                   u"el dispositivo no acepta 9600 baudios, 8 bits de datos, sin paridad y 1 bit "
                   u"de parada.";
        case Status::DeviceGone:
            return head + u"el dispositivo se ha desconectado.";
        case Status::Ok:
        case Status::InvalidPortNumber:
        case Status::NotOpen:
        case Status::Other:
            break;
    }
    return head + systemText(error) + u".";
}

std::u16string lostLineMessage(std::int16_t number, const std::string& path,
                               const serial::Error& error, std::size_t unsent) {
    std::u16string message = u"Se ha perdido la conexión con " + portName(number, path) +
                             u": el dispositivo se ha desconectado o ha dejado de responder.";
    if (error.status != serial::Status::DeviceGone && !error.systemText.empty()) {
        message += u" (" + systemText(error) + u")";
    }
    if (unsent > 0) {
        message += u" " + unsentCount(unsent);
    }
    return message;
}

std::u16string unsentOutputMessage(std::int16_t number, const std::string& path,
                                   std::size_t unsent) {
    return u"Se ha desconectado " + portName(number, path) + u" antes de terminar el envío. " +
           unsentCount(unsent);
}

std::u16string sendRefusedMessage(std::size_t size, std::size_t waiting, std::size_t limit) {
    std::u16string message = u"No se ha enviado nada: ";
    if (waiting == 0) {
        message += u"el texto ocupa " + bytes(size) + u" y la cola de envío admite como máximo " +
                   bytes(limit) + u". Envíe un texto más corto.";
    } else {
        message += u"aún quedan " + bytes(waiting) + u" por enviar, y con los " + bytes(size) +
                   u" de este texto se pasaría del máximo de " + bytes(limit) +
                   u" en la cola de envío. Espere a que salga lo pendiente o envíe un texto más "
                   u"corto.";
    }
    return message;
}

std::u16string signalEndNotice(std::size_t unsent) {
    std::u16string notice = u"vintrala: terminado por una señal del sistema; ";
    notice += unsent == 0 ? u"no quedaba nada por enviar."
                          : (unsent == 1 ? u"no se envió 1 byte"
                                         : u"no se enviaron " + spanishCount(unsent) + u" bytes") +
                                u" que esperaban en la cola.";
    return notice;
}

Question closeWithUnsentQuestion(std::size_t unsent) {
    return {u"Aún quedan " + bytes(unsent) +
                u" por enviar. Si cierra la ventana ahora, se descartarán. ¿Desea cerrarla de "
                u"todos modos?",
            u"Cerrar y descartar", u"Seguir enviando"};
}

Question disconnectWithUnsentQuestion(std::size_t unsent) {
    return {u"Aún quedan " + bytes(unsent) +
                u" por enviar. Si desconecta ahora, se descartarán. ¿Desea desconectar de todos "
                u"modos?",
            u"Desconectar y descartar", u"Seguir enviando"};
}

namespace {

std::u16string fileProblem(const FileError& error) {
    switch (error.kind) {
        case FileError::Kind::NoRoom:
            return u"no queda espacio en el disco, o el archivo ha llegado al tamaño máximo que "
                   u"permite el sistema";
        case FileError::Kind::NotAllowed:
            return u"no tiene permiso para escribir ahí";
        case FileError::Kind::NoSuchPlace:
            return u"la carpeta no existe";
        case FileError::Kind::TooSlow:
            return u"el disco no escribe tan deprisa como llegan los datos";
        case FileError::Kind::None:
        case FileError::Kind::Other:
            break;
    }
    return error.systemText.empty() ? u"error de escritura" : fromSystem(error.systemText);
}

}  // namespace

std::u16string saveRefusedMessage(const std::u16string& file, const FileError& error) {
    return u"No se puede guardar lo recibido en «" + file + u"»: " + fileProblem(error) + u".";
}

std::u16string savingEndedMessage(const std::u16string& file, const FileError& error,
                                  std::uint64_t saved) {
    const auto count = static_cast<std::size_t>(saved);
    return u"Se ha dejado de guardar lo recibido en «" + file + u"»: " + fileProblem(error) +
           u". " +
           (count == 1 ? u"Se guardó 1 byte."
                       : u"Se guardaron " + spanishCount(count) + u" bytes.") +
           u" La conexión sigue abierta.";
}

std::u16string savingDescription(const std::u16string& file) {
    return u"Guardando lo recibido en «" + file + u"»";
}

std::u16string sendProgressText(std::size_t sent, std::size_t total) {
    return u"Enviando: " + spanishCount(sent) + u" de " + spanishCount(total) + u" bytes";
}

}  // namespace terminal
