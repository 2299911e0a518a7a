#include "connection_toggle.h"

#include <cstdint>
#include <string>

#include "messages.h"

namespace terminal {

ConnectionToggle::ConnectionToggle(Window& window, Desktop& desktop, serial::SerialPort& port,
                                   TextDecoder& decoder)
    : window_(window), desktop_(desktop), port_(port), decoder_(decoder) {}

void ConnectionToggle::click() {
    if (window_.caption(Button::Connect) == kConnectCaption) {
        connect();
    } else if (window_.caption(Button::Connect) == kDisconnectCaption) {
        const std::int16_t number = port_.commPort();
        const std::string path = port_.devicePath();
        if (const std::size_t unsent = disconnect(); unsent > 0) {
            desktop_.report(unsentOutputMessage(number, path, unsent));
        }
    }
}

void ConnectionToggle::connect() {
    // The chosen entry's position decides the port; -1 (none chosen) gives 0.
    const auto number = static_cast<std::int16_t>(window_.chosenEntry() + 1);
    port_.setCommPort(number);
    if (const serial::Error error = port_.setPortOpen(true); !error.ok()) {
        desktop_.report(openFailureMessage(number, port_.devicePath(), error));
        return;  // nothing visible has changed yet, so the disconnected look stands
    }
    decoder_.reset();
    // Between ticks the line's buffer takes what arrives, so a fast device keeps its pace.
    port_.setInputWatched(desktop_.watchReadable(port_.readWaitHandle()));
    window_.setButtonVisible(Button::Send, true);
    window_.setTimerEnabled(true);
    window_.setCaption(Button::Connect, kDisconnectCaption);
}

std::size_t ConnectionToggle::disconnect() {
    // The poll and the send button go before the line does, so neither can reach a closed port.
    window_.setTimerEnabled(false);
    desktop_.watchWritable(-1);  // before the handles they wait on go
    desktop_.watchReadable(-1);
    window_.setButtonVisible(Button::Send, false);
    const std::size_t discarded = port_.close();
    window_.setCaption(Button::Connect, kConnectCaption);
    return discarded;
}

std::size_t ConnectionToggle::hangUp() {
    return window_.caption(Button::Connect) == kDisconnectCaption ? disconnect() : 0;
}

void ConnectionToggle::dropLostLine(const serial::Error& error) {
    if (window_.caption(Button::Connect) != kDisconnectCaption) {
        return;  // already down: one loss, one message
    }
    const std::int16_t number = port_.commPort();
    const std::string path = port_.devicePath();
    const std::size_t unsent = disconnect();
    desktop_.report(lostLineMessage(number, path, error, unsent));
}

}  // namespace terminal
