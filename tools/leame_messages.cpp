// Writes the messages into the Windows LÉAME.txt in the words the Windows program uses, from the
// very functions that word them, so that the text a user reads there is the one on the screen.
//   leame_messages TEMPLATE OUTPUT
// TEMPLATE is the LÉAME with a line {{name}} where each message goes; the message replaces the
// line, between « », wrapped to the width of the text around it. Every message of the table is
// placed once: an unknown or missing name is a build error, not a LÉAME that leaves one out.
// Lines keep the template's line ends.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "messages.h"
#include "terminal.h"
#include "text.h"

namespace {

using serial::Status;
using serial::System;

constexpr std::int16_t kPort = 3;  // the port every example names
constexpr std::size_t kWidth = 76;

std::u16string windowsOpenFailure(Status status) {
    return terminal::openFailureMessage(kPort, "COM" + std::to_string(kPort), serial::Error{status},
                                        System::Windows);
}

std::map<std::string, std::u16string> messages() {
    return {
        {"no-entry", terminal::noEntryMessage(u"")},
        {"not-in-list", terminal::noEntryMessage(u"COM9")},
        {"no-such-port", windowsOpenFailure(Status::NoSuchPort)},
        // On Windows no program is named: the system tells nobody who has the port open.
        {"busy", windowsOpenFailure(Status::Busy)},
        {"not-serial", windowsOpenFailure(Status::NotASerialPort)},
        {"settings-refused", windowsOpenFailure(Status::SettingsRefused)},
        {"line-lost",
         terminal::lostLineMessage(kPort, "COM3", serial::Error{Status::DeviceGone}, 0)},
        {"send-refused",
         terminal::sendRefusedMessage(terminal::kSendQueueLimit + 1, 0, terminal::kSendQueueLimit)},
        {"save-refused", terminal::saveRefusedMessage(
                             u"C:\\Users\\Ana\\Documents\\recibido.txt",
                             terminal::FileError{terminal::FileError::Kind::NotAllowed, {}})},
        {"saving-ended", terminal::savingEndedMessage(
                             u"C:\\Users\\Ana\\Documents\\recibido.txt",
                             terminal::FileError{terminal::FileError::Kind::NoRoom, {}}, 1048576)},
    };
}

std::size_t characters(const std::string& utf8) {
    std::size_t count = 0;
    for (const char byte : utf8) {
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    return count;
}

// The message between « », broken at spaces; lines after the first start under its first letter.
std::string quoted(const std::u16string& message, const std::string& lineEnd) {
    std::istringstream words(terminal::toUtf8(u"«" + message + u"»"));
    std::string out;
    std::size_t width = 0;  // of the line so far, in characters
    for (std::string word; words >> word;) {
        const std::size_t size = characters(word);
        if (width > 0 && width + 1 + size > kWidth) {
            out += lineEnd + " ";
            width = 1;
        } else if (width > 0) {
            out += ' ';
            ++width;
        }
        out += word;
        width += size;
    }
    return out + lineEnd;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: leame_messages TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "leame_messages: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::u16string> unplaced = messages();
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        std::string lineEnd;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            lineEnd.insert(lineEnd.begin(), line.back());
            line.pop_back();
        }
        if (line.size() < 4 || line.rfind("{{", 0) != 0 || line.substr(line.size() - 2) != "}}") {
            out += line + lineEnd;
            continue;
        }
        const std::string name = line.substr(2, line.size() - 4);
        const auto message = unplaced.find(name);
        if (message == unplaced.end()) {
            std::cerr << "leame_messages: " << argv[1] << " names " << line
                      << ", which is no message or is placed twice\n";
            return 1;
        }
        out += quoted(message->second, lineEnd);
        unplaced.erase(message);
    }
    if (!unplaced.empty()) {
        std::cerr << "leame_messages: " << argv[1] << " has no place for {{"
                  << unplaced.begin()->first << "}}\n";
        return 1;
    }
    std::ofstream result(argv[2], std::ios::binary);
    result << out;
    result.close();
    if (!result) {
        std::cerr << "leame_messages: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
