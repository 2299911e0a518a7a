#include "transfer.h"

#include "text.h"

namespace terminal {

Transfer::Transfer(Window& window, Desktop& desktop, serial::SerialPort& port, TextDecoder& decoder,
                   ConnectionToggle& connection)
    : window_(window), desktop_(desktop), port_(port), decoder_(decoder), connection_(connection) {}

void Transfer::send() {
    lastSentText_ = window_.textToSend();
    if (const serial::Error error = port_.output(toUtf8(lastSentText_)); !error.ok()) {
        connection_.dropLostLine(error);
        return;
    }
    watchWhileQueued();
}

void Transfer::poll() {
    const serial::Error error = port_.input(received_);
    takeReceived(received_);
    if (!error.ok()) {
        connection_.dropLostLine(error);  // after showing the last bytes the device managed to send
    }
}

void Transfer::takeReceived(std::string_view bytes) {
    lastReceivedText_ = decoder_.decode(bytes);
    if (!lastReceivedText_.empty()) {
        window_.setReceivedText(lastReceivedText_);
    }
}

void Transfer::writeQueued() {
    if (const serial::Error error = port_.flushOutput(); !error.ok()) {
        connection_.dropLostLine(error);
        return;
    }
    watchWhileQueued();
}

void Transfer::watchWhileQueued() {
    // The watcher wakes the event loop only while output is queued, so an idle connection costs
    // nothing between ticks; a signalled event would otherwise fire forever.
    desktop_.watchWritable(port_.writeWaitHandle());
}

}  // namespace terminal
