#include "transfer.h"

#include <algorithm>

#include "messages.h"
#include "text.h"

namespace terminal {

Transfer::Transfer(Window& window, Desktop& desktop, serial::SerialPort& port, TextDecoder& decoder,
                   ConnectionToggle& connection)
    : window_(window), desktop_(desktop), port_(port), decoder_(decoder), connection_(connection) {}

void Transfer::send() {
    lastSentText_ = window_.textToSend();
    const std::size_t size = utf8Size(lastSentText_);
    const std::size_t waiting = port_.pendingOutput();
    if (size > kSendQueueLimit - std::min(waiting, kSendQueueLimit)) {
        desktop_.report(sendRefusedMessage(size, waiting, kSendQueueLimit));
        return;  // nothing of it is queued, and what was queued before goes on
    }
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
        return;
    }
    watchWhileRoom();  // a full buffer has room again
}

void Transfer::gatherReceived() {
    port_.gather();  // a hang-up it sees waits for the tick, behind the bytes before it
    watchWhileRoom();
}

void Transfer::takeReceived(std::string_view bytes) {
    const std::size_t heldBefore = decoder_.heldBytes();
    std::u16string text = decoder_.decode(bytes);
    if (bytes.empty()) {
        // A quiet tick releases the bytes the previous read held back. They end that read's
        // text, so the box shows it whole rather than the bytes alone.
        if (!text.empty()) {
            text.insert(0, textBeforeHeldBytes_);
        }
        textBeforeHeldBytes_.clear();
    } else if (decoder_.heldBytes() == 0) {
        textBeforeHeldBytes_.clear();
    } else if (!(text.empty() && heldBefore > 0)) {
        // Held bytes that merely grew still end the read that began them.
        textBeforeHeldBytes_ = text;
    }
    lastReceivedText_ = std::move(text);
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

void Transfer::watchWhileRoom() {
    // Stops while the buffer is full, so the driver holds the device back, and after a fault,
    // which would otherwise wake the watcher forever until the tick.
    port_.setInputWatched(desktop_.watchReadable(port_.readWaitHandle()));
}

void Transfer::watchWhileQueued() {
    // The watcher wakes the event loop only while output is queued, so an idle connection costs
    // nothing between ticks; a signalled event would otherwise fire forever.
    desktop_.watchWritable(port_.writeWaitHandle());
}

}  // namespace terminal
