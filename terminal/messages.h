// The Spanish texts that tell the user why the line could not be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "received_file.h"
#include "serial_port.h"

namespace terminal {

// Why COMn (at `path`) could not be opened, and what the user can do about it, in the words
// of the system the program runs on.
std::u16string openFailureMessage(std::int16_t number, const std::string& path,
                                  const serial::Error& error,
                                  serial::System system = serial::kThisSystem);

// CONECTAR with no entry of the list in the port field, which holds `typed`.
std::u16string noEntryMessage(const std::u16string& typed);

// A question for the user, with the words of its two answers: going ahead, and not (the answer
// of Enter and Esc).
struct Question {
    std::u16string text;
    std::u16string proceed;
    std::u16string keep;
};

// A disconnect would throw away `unsent` bytes still queued: disconnect anyway?
Question disconnectWithUnsentQuestion(std::size_t unsent);

// The line was lost while connected: the cable was pulled or the device stopped answering.
// `unsent` bytes of queued output never went out.
std::u16string lostLineMessage(std::int16_t number, const std::string& path,
                               const serial::Error& error, std::size_t unsent);

// A disconnect came before the line could carry all queued output.
std::u16string unsentOutputMessage(std::int16_t number, const std::string& path,
                                   std::size_t unsent);

// A send of `size` bytes did not fit behind the `waiting` bytes already queued, under `limit`.
std::u16string sendRefusedMessage(std::size_t size, std::size_t waiting, std::size_t limit);

// The one line a program ended by a termination signal leaves on standard error.
std::u16string signalEndNotice(std::size_t unsent);

// The window is closing with `unsent` bytes still queued: close anyway and lose them?
Question closeWithUnsentQuestion(std::size_t unsent);

// The received bytes cannot be saved into `file`, which the user chose.
std::u16string saveRefusedMessage(const std::u16string& file, const FileError& error);

// Saving into `file` ended on a fault after `saved` bytes; the connection goes on.
std::u16string savingEndedMessage(const std::u16string& file, const FileError& error,
                                  std::uint64_t saved);

// What the receive box tells a screen reader while it saves into `file`.
std::u16string savingDescription(const std::u16string& file);

// What the send box tells a screen reader while a send goes out: `sent` of `total` bytes.
std::u16string sendProgressText(std::size_t sent, std::size_t total);

}  // namespace terminal
