// Sending on a click of cmdenviar and receiving on each tick of Timer1.
#pragma once

#include <cstddef>
#include <string>

#include "connection_toggle.h"
#include "serial_port.h"
#include "text_decoder.h"
#include "window.h"

namespace terminal {

// The most output that may wait for the line. At 9600 baud a line carries about 960 bytes a
// second, so 1 MB takes some 18 minutes and this much well over an hour: more is a paste by
// mistake, not a message for the device, and would only pile up in memory.
inline constexpr std::size_t kSendQueueLimit = 4 * 1024 * 1024;

class Transfer {
public:
    Transfer(Window& window, Desktop& desktop, serial::SerialPort& port, TextDecoder& decoder,
             ConnectionToggle& connection);

    // Click of cmdenviar: the whole text of the send box goes out as UTF-8, with nothing added.
    // A text that would take what waits past kSendQueueLimit is refused whole, out loud.
    void send();
    // Tick of Timer1: what arrived since the last tick replaces what the receive box shows.
    void poll();
    // The line can take more of the queued output.
    void writeQueued();
    // Bytes arrived: the line's buffer takes them, and the next tick shows them.
    void gatherReceived();
    // Bytes sent that have not reached the line yet.
    std::size_t waitingToBeSent() const { return port_.pendingOutput(); }

    // The window's own two values, replaced whole by each send and each poll.
    const std::u16string& lastSentText() const { return lastSentText_; }
    const std::u16string& lastReceivedText() const { return lastReceivedText_; }

    // The part of a tick after the read: decode, keep as the last received text, show it. A
    // character cut at the end of a read is held back for the next one; if a quiet tick comes
    // first, the last received text is the earlier read's text completed with those bytes.
    void takeReceived(std::string_view bytes);

private:
    void watchWhileQueued();
    void watchWhileRoom();

    Window& window_;
    Desktop& desktop_;
    serial::SerialPort& port_;
    TextDecoder& decoder_;
    ConnectionToggle& connection_;
    std::u16string lastSentText_;
    std::u16string lastReceivedText_;
    std::u16string textBeforeHeldBytes_;  // the text of the read that left bytes held back
    std::string received_;                // reused by every tick
};

}  // namespace terminal
