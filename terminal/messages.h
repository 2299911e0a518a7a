// The Spanish texts that tell the user why the line could not be used.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "serial_port.h"

// Why COMn (at `path`) could not be opened, and what the user can do about it.
QString openFailureMessage(std::int16_t number, const std::string& path,
                           const serial::Error& error);

// The line was lost while connected: the cable was pulled or the device stopped answering.
QString lostLineMessage(std::int16_t number, const std::string& path, const serial::Error& error);
