// Click of cmdcon: the one place where the line is opened or closed, ENVIAR is shown or hidden
// and the poll timer is started or stopped. The button's caption is the only record of the state.
#pragma once

#include <cstddef>

#include "serial_port.h"
#include "text_decoder.h"
#include "window.h"

namespace terminal {

inline constexpr char16_t kConnectCaption[] = u"CONECTAR";        // disconnected
inline constexpr char16_t kDisconnectCaption[] = u"DESCONECTAR";  // connected

class ConnectionToggle {
public:
    ConnectionToggle(Window& window, Desktop& desktop, serial::SerialPort& port,
                     TextDecoder& decoder);

    // Connects or disconnects, as the caption says; any other caption does nothing.
    void click();
    // The device went away while connected: disconnect as the button does, then say so once.
    void dropLostLine(const serial::Error& error);
    // The window is closing and the user agreed to lose what is queued: disconnect without a
    // word. Returns the bytes thrown away.
    std::size_t hangUp();

private:
    void connect();
    // The one way out of the connected look; returns the bytes that could not be sent in time.
    std::size_t disconnect();

    Window& window_;
    Desktop& desktop_;
    serial::SerialPort& port_;
    TextDecoder& decoder_;
};

}  // namespace terminal
