// The system's own words for a Win32 error code, for the messages of every layer that calls
// Windows (the port, the received file).
#pragma once

#include <string>

namespace serial {

// FormatMessage's text for `error`, without its closing full stop and line break, or
// "error N" where the system has none.
std::string systemText(unsigned long error);

}  // namespace serial
