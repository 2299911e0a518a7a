// The Spanish texts the user reads: why a port could not be opened or was lost, the questions
// asked before output is thrown away, and the words they give their answers.
#include "messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "text.h"

namespace {

std::string utf8(const std::u16string& text) {
    return terminal::toUtf8(text);
}

bool contains(const std::u16string& text, const std::string& words) {
    return utf8(text).find(words) != std::string::npos;
}

// Whether `text` holds the C library's English wording of some errno.
bool holdsEnglishErrnoText(const std::u16string& text) {
    for (int number = 1; number < 134; ++number) {
        if (contains(text, std::strerror(number))) {
            return true;
        }
    }
    return false;
}

// The component's own tests make a driver refuse the settings; the user reads this.
TEST(OpenFailureMessage, SettingsTheDriverRefusesAreNamed) {
    const std::u16string message = terminal::openFailureMessage(
        1, "/dev/ttyUSB0", serial::Error{serial::Status::SettingsRefused, {}});
    EXPECT_TRUE(contains(message, "No se puede abrir COM1 (/dev/ttyUSB0)")) << utf8(message);
    EXPECT_TRUE(contains(message, "no acepta 9600 baudios, 8 bits de datos, sin paridad"))
        << utf8(message);
}

// An errno with no words of ours is given by its number, in a Spanish sentence; a Windows error,
// which comes with no errno, keeps the system's own words.
TEST(OpenFailureMessage, AnErrnoWithoutWordsOfOursIsGivenByNumber) {
    serial::Error unusual{serial::Status::Other, std::strerror(EPROTO)};
    unusual.errorNumber = EPROTO;
    const std::u16string open = terminal::openFailureMessage(1, "/dev/ttyUSB0", unusual);
    EXPECT_TRUE(contains(open,
                         "No se puede abrir COM1 (/dev/ttyUSB0): el sistema devolvió el "
                         "error número " +
                             std::to_string(EPROTO) + "."))
        << utf8(open);
    const std::u16string lost = terminal::lostLineMessage(1, "/dev/ttyUSB0", unusual, 0);
    EXPECT_TRUE(
        contains(lost, "(el sistema devolvió el error número " + std::to_string(EPROTO) + ")"))
        << utf8(lost);
    for (const std::u16string& message : {open, lost}) {
        EXPECT_FALSE(holdsEnglishErrnoText(message)) << utf8(message);
    }
    const serial::Error windows{serial::Status::Other, "Error de E/S del dispositivo"};
    EXPECT_TRUE(contains(terminal::openFailureMessage(3, "COM3", windows, serial::System::Windows),
                         "No se puede abrir COM3: Error de E/S del dispositivo."));
}

// On Windows the device path is the port's name: it is not said twice.
TEST(OpenFailureMessage, TheDevicePathIsNamedOnlyWhereItIsNotThePortsName) {
    const serial::Error gone{serial::Status::DeviceGone, {}};
    struct Row {
        std::string path;
        std::string named;
    };
    for (const Row& row :
         {Row{"COM5", "COM5: "}, Row{"com5", "COM5: "}, Row{"\\\\.\\COM5", "COM5: "},
          Row{"/dev/ttyACM0", "COM5 (/dev/ttyACM0): "}, Row{"COM15", "COM5 (COM15): "},
          Row{"\\\\.\\COM1", "COM5 (\\\\.\\COM1): "}}) {
        const std::string open = utf8(terminal::openFailureMessage(5, row.path, gone));
        EXPECT_EQ(open.rfind("No se puede abrir " + row.named, 0), 0u) << open;
        const std::string lost = utf8(terminal::lostLineMessage(5, row.path, gone, 0));
        EXPECT_EQ(lost.rfind("Se ha perdido la conexión con " + row.named, 0), 0u) << lost;
        const std::string unsent = utf8(terminal::unsentOutputMessage(5, row.path, 3));
        EXPECT_EQ(
            unsent.rfind(
                "Se ha desconectado " + row.named.substr(0, row.named.size() - 2) + " antes", 0),
            0u)
            << unsent;
    }
}

// A port that another program holds, with no holder named: each system's own reason.
TEST(OpenFailureMessage, APortInUseIsWordedForTheSystem) {
    const serial::Error busy{serial::Status::Busy, {}};
    const std::string posix =
        utf8(terminal::openFailureMessage(2, "/dev/ttyS1", busy, serial::System::Posix));
    EXPECT_NE(posix.find("reservado en exclusiva; no se puede saber cuál es"), std::string::npos)
        << posix;
    const std::string windows =
        utf8(terminal::openFailureMessage(2, "COM2", busy, serial::System::Windows));
    EXPECT_EQ(windows.rfind("No se puede abrir COM2: el puerto está abierto en otro programa", 0),
              0u)
        << windows;
    EXPECT_NE(windows.find("Windows no deja"), std::string::npos) << windows;
    for (const char* posixOnly : {"exclusiva", "otro usuario", "del sistema", "/dev/"}) {
        EXPECT_EQ(windows.find(posixOnly), std::string::npos) << posixOnly << ": " << windows;
    }
    const serial::Error named{serial::Status::Busy, {}, "minicom, PID 812"};
    EXPECT_NE(utf8(terminal::openFailureMessage(2, "COM2", named, serial::System::Windows))
                  .find("en uso por otro programa (minicom, PID 812)"),
              std::string::npos);
}

// Permission advice names a group only where joining it would let the user in, and gives the
// command on a line of its own, which a message box never breaks.
TEST(OpenFailureMessage, PermissionAdviceNamesAGroupOnlyWhereItHelps) {
    struct Row {
        const char* what;
        serial::DeviceAccess access;
        bool groupHelps;
    };
    for (const Row& row : {
             Row{"its group may open it", {true, "uucp", true}, true},
             Row{"its group may not", {true, "uucp", false}, false},
             Row{"only root's group may", {true, "root", true}, false},
             Row{"its group has no name", {true, "", true}, false},
         }) {
        serial::Error denied{serial::Status::PermissionDenied, "Permission denied"};
        denied.access = row.access;
        const std::string message = utf8(terminal::openFailureMessage(3, "/dev/ttyUSB0", denied));
        EXPECT_NE(message.find("permiso denegado"), std::string::npos) << message;
        if (row.groupHelps) {
            EXPECT_NE(message.find("Únase al grupo «uucp»"), std::string::npos) << message;
            EXPECT_NE(message.find("\nsudo usermod -aG uucp $USER\n"), std::string::npos)
                << message;
        } else {
            EXPECT_EQ(message.find("grupo «"), std::string::npos) << row.what << message;
            EXPECT_EQ(message.find("usermod"), std::string::npos) << message;
            EXPECT_NE(message.find("unirse a uno no basta"), std::string::npos) << message;
        }
    }
    // A node that could not be looked at: the usual group, still on its own line.
    const serial::Error denied{serial::Status::PermissionDenied, "Permission denied"};
    const std::string unknown = utf8(terminal::openFailureMessage(3, "/dev/ttyUSB0", denied));
    EXPECT_NE(unknown.find("\nsudo usermod -aG dialout $USER\n"), std::string::npos) << unknown;
}

// Whatever the reason, the C library's English words for it never reach the user.
TEST(OpenFailureMessage, EveryReasonIsWordedInSpanish) {
    using serial::Status;
    for (const Status status :
         {Status::Other, Status::NoSuchPort, Status::PermissionDenied, Status::Busy,
          Status::NotASerialPort, Status::DeviceGone, Status::SettingsRefused}) {
        for (int number = 1; number < 134; ++number) {
            serial::Error error{status, std::strerror(number)};
            error.errorNumber = number;
            for (const std::u16string& message :
                 {terminal::openFailureMessage(1, "/dev/ttyUSB0", error),
                  terminal::lostLineMessage(1, "/dev/ttyUSB0", error, 0)}) {
                EXPECT_FALSE(holdsEnglishErrnoText(message)) << number << ": " << utf8(message);
            }
        }
    }
}

// A port field that names no entry: the message says what was typed, as far as it has room.
TEST(NoEntryMessage, SaysWhatWasTypedAndWhatMayBeChosen) {
    const std::pair<std::u16string, std::string> rows[] = {
        {u"COM7", "\"COM7\" no está en la lista: elija un puerto de COM1 a COM6."},
        {u"xx", "\"xx\" no está en la lista: elija un puerto de COM1 a COM6."},
        {u"COM4 ", "\"COM4 \" no está en la lista: elija un puerto de COM1 a COM6."},
        {std::u16string(200, u'x'),
         "\"" + std::string(40, 'x') + "…\" no está en la lista: elija un puerto de COM1 a COM6."},
        {u"", "No ha elegido ningún puerto. Elija uno de la lista (COM1 a COM6) y pulse CONECTAR."},
        {std::u16string(34, u'-'),
         "No ha elegido ningún puerto. Elija uno de la lista (COM1 a COM6) y pulse CONECTAR."},
    };
    for (const auto& [typed, message] : rows) {
        EXPECT_EQ(utf8(terminal::noEntryMessage(typed)), message);
    }
}

// Output that has not gone out is thrown away only if the user says so: each question says how
// much, and its answers say what each does; the one that keeps sending is the same for both.
TEST(UnsentOutputQuestion, SaysHowMuchWouldBeLostAndWhatEachAnswerDoes) {
    struct Row {
        terminal::Question question;
        std::string text;
        std::string proceed;
    };
    const Row rows[] = {
        {terminal::closeWithUnsentQuestion(2),
         "Aún quedan 2 bytes por enviar. Si cierra la ventana ahora, se descartarán. ¿Desea "
         "cerrarla de todos modos?",
         "Cerrar y descartar"},
        {terminal::closeWithUnsentQuestion(524288),
         "Aún quedan 524.288 bytes por enviar. Si cierra la ventana ahora, se descartarán. ¿Desea "
         "cerrarla de todos modos?",
         "Cerrar y descartar"},
        {terminal::disconnectWithUnsentQuestion(700),
         "Aún quedan 700 bytes por enviar. Si desconecta ahora, se descartarán. ¿Desea "
         "desconectar de todos modos?",
         "Desconectar y descartar"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(utf8(row.question.text), row.text);
        EXPECT_EQ(utf8(row.question.proceed), row.proceed);
        EXPECT_EQ(utf8(row.question.keep), "Seguir enviando");
    }
}

}  // namespace
