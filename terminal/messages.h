// The Spanish texts that tell the user why the line could not be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "serial_port.h"

namespace terminal {

// Why COMn (at `path`) could not be opened, and what the user can do about it.
std::u16string openFailureMessage(std::int16_t number, const std::string& path,
                                  const serial::Error& error);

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
std::u16string closeWithUnsentQuestion(std::size_t unsent);

}  // namespace terminal
