// The window's behaviour, without Qt: the handlers of its events, the line they share and its
// decoder. The window builds one and forwards each event to it.
#pragma once

#include "connection_toggle.h"
#include "serial_port.h"
#include "text_decoder.h"
#include "transfer.h"
#include "web_link.h"
#include "window.h"

namespace terminal {

class Terminal {
public:
    Terminal(Window& window, Desktop& desktop,
             serial::PortTable ports = serial::builtInPortTable());

    serial::SerialPort puerto;
    TextDecoder decoder;  // one per connection: reset on each connect

    ConnectionToggle connection;  // Click of cmdcon
    Transfer transfer;            // Click of cmdenviar, Timer of Timer1
    WebLink link;                 // MouseMove and Click of Label1, MouseMove of the window
};

}  // namespace terminal
