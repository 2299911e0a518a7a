#include "terminal.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "home_page.h"
#include "messages.h"
#include "text.h"

namespace terminal {

Terminal::Terminal(Window& window, Desktop& desktop, serial::PortTable ports)
    : window_(window), desktop_(desktop), puerto_(std::move(ports), &desktop.lineWatcher()) {}

bool Terminal::connected() const {
    return window_.caption(Button::Connect) == kDisconnectCaption;
}

void Terminal::connectClicked() {
    if (window_.caption(Button::Connect) == kConnectCaption) {
        connect();
    } else if (connected() && !asking_) {
        disconnectClicked();
    }
}

void Terminal::disconnectClicked() {
    if (!puerto_.drain()) {
        // Output the line has not taken yet goes only if the user says so; meanwhile it goes on.
        asking_ = true;
        const bool discard = desktop_.confirm(disconnectWithUnsentQuestion(puerto_.pendingOutput()),
                                              u"Desconectar y descartar", u"Seguir enviando");
        asking_ = false;
        if (discard && connected()) {  // a line lost meanwhile has gone, and said so
            disconnect(false);
        }
        return;
    }
    const std::int16_t number = puerto_.commPort();
    const std::string path = puerto_.devicePath();
    if (const std::size_t unsent = disconnect(true); unsent > 0) {
        desktop_.report(unsentOutputMessage(number, path, unsent));
    }
}

void Terminal::connect() {
    const int entry = window_.chosenEntry();
    if (entry < 0) {
        desktop_.report(noEntryMessage(window_.portFieldText()));
        return;
    }
    // The chosen entry's position decides the port.
    const auto number = static_cast<std::int16_t>(entry + 1);
    puerto_.setCommPort(number);
    if (const serial::Error error = puerto_.setPortOpen(true); !error.ok()) {
        desktop_.report(openFailureMessage(number, puerto_.devicePath(), error));
        return;  // nothing visible has changed yet, so the disconnected look stands
    }
    decoder_.reset();
    textBeforeHeldBytes_.clear();
    bytesBeforeHeld_.clear();
    bytesNotShown_.clear();
    shownEndsWithCr_ = false;
    window_.setButtonVisible(Button::Send, true);
    window_.setTimerEnabled(true);
    window_.setCaption(Button::Connect, kDisconnectCaption);
}

std::size_t Terminal::disconnect(bool drain) {
    // The poll and the send button go before the line does, so neither can reach a closed port.
    window_.setTimerEnabled(false);
    window_.setButtonVisible(Button::Send, false);
    const std::size_t discarded = drain ? puerto_.close() : puerto_.closeDiscarding();
    window_.setCaption(Button::Connect, kConnectCaption);
    return discarded;
}

void Terminal::dropLostLine(const serial::Error& error) {
    if (!connected()) {
        return;  // already down: one loss, one message
    }
    const std::int16_t number = puerto_.commPort();
    const std::string path = puerto_.devicePath();
    const std::size_t unsent = disconnect(false);  // a lost line takes nothing more
    desktop_.report(lostLineMessage(number, path, error, unsent));
}

void Terminal::sendClicked() {
    lastSentText_ = window_.textToSend();
    const std::size_t size = utf8Size(lastSentText_);
    const std::size_t waiting = puerto_.pendingOutput();
    if (size > kSendQueueLimit - std::min(waiting, kSendQueueLimit)) {
        desktop_.report(sendRefusedMessage(size, waiting, kSendQueueLimit));
        return;  // nothing of it is queued, and what was queued before goes on
    }
    if (const serial::Error error = puerto_.output(toUtf8(lastSentText_)); !error.ok()) {
        dropLostLine(error);
    }
}

void Terminal::timerTicked() {
    const serial::Error error = puerto_.input(received_);
    takeReceived(received_);
    if (!error.ok()) {
        dropLostLine(error);  // after showing the last bytes the device managed to send
    }
}

void Terminal::takeReceived(std::string_view bytes) {
    const std::size_t heldBefore = decoder_.heldBytes();
    if (bytes.empty() &&
        (heldBefore == 0 || std::chrono::steady_clock::now() - heldSince_ < kCutCharacterGrace)) {
        // The common, quiet tick: nothing to decode or show, or a cut character still within
        // its grace.
        lastReceivedText_.clear();
        if (heldBefore == 0) {
            releaseStreamScratch();  // nothing waits that the scratch still holds the text of
        }
        return;
    }
    // The text shown decodes from what was held back before this read and the read itself,
    // less what this read leaves held back for the next one.
    shownBytes_.assign(bytesNotShown_);
    bytesNotShown_.clear();
    shownBytes_.append(decoder_.held());
    shownBytes_.append(bytes);
    std::u16string text = decoder_.decode(bytes);
    shownBytes_.resize(shownBytes_.size() - decoder_.heldBytes());
    if (decoder_.heldBytes() > 0 && (heldBefore == 0 || !text.empty())) {
        // New held bytes start their own grace; bytes that only add to a character still cut
        // (nothing shown) keep the grace it began with.
        heldSince_ = std::chrono::steady_clock::now();
    }
    if (shownEndsWithCr_ && !text.empty() && text.front() == u'\n') {
        // CR LF is one line break, even when a tick fell between the two: the LF ends the line
        // the CR already ended, and on its own it is nothing new to show. It stays among the
        // bytes, which are what the device sent.
        text.erase(0, 1);
        shownEndsWithCr_ = false;
    }
    if (bytes.empty()) {
        // A quiet tick releases the bytes the previous read held back. They end that read's
        // text, so the box shows it whole rather than the bytes alone.
        if (!text.empty()) {
            text.insert(0, textBeforeHeldBytes_);
            shownBytes_.insert(0, bytesBeforeHeld_);
        }
        textBeforeHeldBytes_.clear();
        bytesBeforeHeld_.clear();
    } else if (decoder_.heldBytes() == 0) {
        textBeforeHeldBytes_.clear();
        bytesBeforeHeld_.clear();
    } else if (!(text.empty() && heldBefore > 0)) {
        // Held bytes that merely grew still end the read that began them.
        textBeforeHeldBytes_ = text;
        bytesBeforeHeld_ = shownBytes_;
    }
    lastReceivedText_ = std::move(text);
    if (!lastReceivedText_.empty()) {
        shownEndsWithCr_ = lastReceivedText_.back() == u'\r';
        window_.setReceivedText(lastReceivedText_, shownBytes_);
    } else {
        bytesNotShown_ = shownBytes_;  // an LF alone in its read goes with the next bytes shown
    }
}

void Terminal::releaseStreamScratch() {
    // Room a stream made these grow to goes back once the line is quiet; a chatty line keeps
    // its few kilobytes. The port gives back its own buffers on the same quiet poll.
    bool released = false;
    auto release = [&](auto& text) {
        if (text.capacity() > serial::kQuietBufferBytes / sizeof(text[0])) {
            std::remove_reference_t<decltype(text)>().swap(text);
            released = true;
        }
    };
    release(lastReceivedText_);
    release(shownBytes_);
    release(textBeforeHeldBytes_);
    release(bytesBeforeHeld_);
    if (released) {
        serial::returnFreedMemory();
    }
}

void Terminal::pointerOverLink() {
    window_.setLinkColour(LinkColour::Red);
}

void Terminal::pointerOverWindow() {
    window_.setLinkColour(LinkColour::Blue);
}

void Terminal::linkClicked() {
    desktop_.openPage(kHomePageUrl, window_.nativeHandle());
}

std::size_t Terminal::hangUp() {
    return connected() ? disconnect(false) : 0;
}

bool Terminal::closeRequested() {
    if (asking_) {
        return false;  // a question is still open
    }
    if (!connected() || puerto_.drain()) {
        return true;  // the line goes with the window, its output sent
    }
    asking_ = true;
    const bool discard = desktop_.confirm(closeWithUnsentQuestion(puerto_.pendingOutput()),
                                          u"Cerrar y descartar", u"Seguir enviando");
    asking_ = false;
    if (discard && connected()) {
        disconnect(false);
    }
    return discard;
}

}  // namespace terminal
