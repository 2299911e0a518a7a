#include "terminal.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <utility>

#include "home_page.h"
#include "messages.h"
#include "text.h"

namespace terminal {

Terminal::Terminal(Window& window, Desktop& desktop, serial::PortTable ports)
    : window_(window), desktop_(desktop), puerto_(std::move(ports), desktop.lineWatcher()) {
    puerto_.whenFull([this] { receiveBufferFilled(); });
}

bool Terminal::connected() const {
    return window_.caption(Button::Connect) == kDisconnectCaption;
}

void Terminal::connectClicked() {
    if (window_.caption(Button::Connect) == kConnectCaption) {
        connect();
    } else if (connected() && !asking_ && afterSending_ == AfterSending::Nothing) {
        disconnectClicked();
    }
}

void Terminal::disconnectClicked() {
    if (puerto_.pendingOutput() > 0) {
        waitForSending(AfterSending::Disconnect);
        return;
    }
    const std::int16_t number = puerto_.commPort();
    const std::string path = puerto_.devicePath();
    const std::size_t unsent = disconnect();
    report(unsent > 0 ? unsentOutputMessage(number, path, unsent) : std::u16string());
}

void Terminal::waitForSending(AfterSending then) {
    afterSending_ = then;
    puerto_.whenSent([this](std::size_t unsent) { sendingEnded(unsent); });
}

void Terminal::sendingEnded(std::size_t unsent) {
    const AfterSending then = std::exchange(afterSending_, AfterSending::Nothing);
    if (!connected()) {
        return;
    }
    if (unsent > 0) {
        // Output the line has not taken goes only if the user says so. It is held where it is
        // while the user decides, so the count asked about is what would be thrown away.
        puerto_.holdOutput(true);
        unsent = puerto_.pendingOutput();
        const Question question = then == AfterSending::Close
                                      ? closeWithUnsentQuestion(unsent)
                                      : disconnectWithUnsentQuestion(unsent);
        asking_ = true;
        const bool discard = desktop_.confirm(question.text, question.proceed, question.keep);
        asking_ = false;
        if (!connected()) {
            // The line was lost while the user was asked: its message ended the question, and
            // a close the user asked for goes on once that message is read.
            if (then == AfterSending::Close) {
                desktop_.closeWindowOnceRead();
            }
            return;
        }
        if (!discard) {
            puerto_.holdOutput(false);  // «Seguir enviando»
            return;
        }
        disconnect();
        report({});
    } else if (then == AfterSending::Disconnect) {
        disconnectClicked();  // it all went: the line goes as if nothing had waited
    }
    if (then == AfterSending::Close) {
        // Back through closeRequested(), which lets it go now that nothing waits, and asks
        // again if something was sent meanwhile.
        desktop_.closeWindowOnceRead();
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
    receivedText_.reset();
    window_.setButtonVisible(Button::Send, true);
    window_.setTimerEnabled(true);
    window_.setCaption(Button::Connect, kDisconnectCaption);
    window_.setSaving(Saving::Off, {});
}

std::size_t Terminal::disconnect() {
    // The poll and the send button go before the line does, so neither can reach a closed port.
    // A wait for sending ends with the line.
    afterSending_ = AfterSending::Nothing;
    window_.setTimerEnabled(false);
    window_.setButtonVisible(Button::Send, false);
    savingFault_ = stopSaving(connected());
    const std::size_t discarded = puerto_.close();
    // A stream cut short leaves no room held while nothing is connected.
    std::string().swap(received_);
    std::string().swap(earlier_);
    receivedText_.reset();
    returnFreedMemory();
    window_.setCaption(Button::Connect, kConnectCaption);
    window_.setSaving(Saving::Unavailable, {});
    sendTotal_ = 0;
    showSendProgress();
    return discarded;
}

void Terminal::report(std::u16string message) {
    if (!savingFault_.empty()) {
        message += (message.empty() ? u"" : u"\n\n") + savingFault_;
        savingFault_.clear();
    }
    if (!message.empty()) {
        desktop_.report(message);
    }
}

void Terminal::dropLostLine(const serial::Error& error) {
    if (!connected()) {
        return;  // already down: one loss, one message
    }
    const std::int16_t number = puerto_.commPort();
    const std::string path = puerto_.devicePath();
    const bool closing = afterSending_ == AfterSending::Close;
    const std::size_t unsent = disconnect();  // a lost line takes nothing more
    report(lostLineMessage(number, path, error, unsent));
    if (closing) {
        desktop_.closeWindowOnceRead();  // the close the user asked for, once this is read
    }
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
        return;
    }
    // The progress counts from the first byte of what waits; it shows from the next tick, so a
    // send the line takes at once shows none.
    sendTotal_ = (waiting == 0 ? 0 : sendTotal_) + size;
}

void Terminal::receiveBufferFilled() {
    // A full buffer is more than decides what the box shows, so what was taken early before it
    // can go; a fault that came with it comes again at the tick, after these bytes.
    static_assert(serial::kReceiveBufferBytes >= kBytesDecidingShownEnd);
    (void)puerto_.input(earlier_);
    if (savingTo_) {
        savingTo_->append(earlier_);
    }
}

void Terminal::timerTicked() {
    const serial::Error error = puerto_.input(received_);
    if (savingTo_) {
        savingTo_->append(received_);
    }
    if (!earlier_.empty()) {
        // The box shows the end of all that came since the last tick, as of one long read.
        if (received_.size() < kBytesDecidingShownEnd) {
            const std::size_t wanted = kBytesDecidingShownEnd - received_.size();
            earlier_.erase(0, earlier_.size() - std::min(earlier_.size(), wanted));
            earlier_.append(received_);
            received_.swap(earlier_);
        }
        earlier_.clear();
    } else if (received_.empty() && earlier_.capacity() > serial::kQuietBufferBytes) {
        std::string().swap(earlier_);  // the stream ended; take() below hands the room back
    }
    if (receivedText_.take(received_, [this] { puerto_.keepUp(); })) {
        window_.setReceivedText(receivedText_.text(), receivedText_.bytes());
    }
    showSendProgress();
    if (savingTo_ && savingTo_->failed()) {
        desktop_.report(stopSaving(false));  // and the connection goes on as it was
    }
    if (!error.ok()) {
        dropLostLine(error);  // after showing the last bytes the device managed to send
    }
}

void Terminal::saveReceivedClicked() {
    if (asking_ || !connected()) {
        return;
    }
    if (savingTo_) {
        // What came after the last tick stays for the next one to show, and is not saved.
        report(stopSaving(false));
        return;
    }
    // The dialog waits for the user while the ticks go on; a close or a disconnect meanwhile
    // waits for it, and a line lost meanwhile leaves nothing to save.
    asking_ = true;
    const std::u16string name = desktop_.chooseFileToSave();
    asking_ = false;
    if (name.empty() || !connected()) {
        return;
    }
    FileError error;
    try {
        savingTo_ = ReceivedFile::create(std::filesystem::path(name), error);
    } catch (const std::exception& cannotName) {  // a name this system's file names cannot hold
        error = {FileError::Kind::Other, cannotName.what()};
    }
    if (!savingTo_) {
        desktop_.report(saveRefusedMessage(name, error));
        return;
    }
    savingName_ = name;
    window_.setSaving(Saving::On, savingDescription(name));
}

std::u16string Terminal::stopSaving(bool takeLastBytes) {
    if (!savingTo_) {
        return {};
    }
    if (takeLastBytes && !savingTo_->failed()) {
        // What came since the last tick was sent before the saving ended; the box still shows
        // the last tick's text, as it would have.
        std::string last;
        (void)puerto_.input(last);  // a fault here is the next tick's, or the close's, to tell
        savingTo_->append(last);
    }
    const FileError error = savingTo_->finish();
    const std::uint64_t saved = savingTo_->saved();
    savingTo_.reset();
    window_.setSaving(connected() ? Saving::Off : Saving::Unavailable, {});
    return error.ok() ? std::u16string() : savingEndedMessage(savingName_, error, saved);
}

void Terminal::showSendProgress() {
    const std::size_t waiting = sendTotal_ == 0 ? 0 : puerto_.pendingOutput();
    if (waiting == 0) {
        sendTotal_ = 0;
        if (progressShown_) {
            progressShown_ = false;
            window_.setSendProgress(0, 0, {});
        }
        return;
    }
    sendTotal_ = std::max(sendTotal_, waiting);
    const std::size_t sent = sendTotal_ - waiting;
    if (!progressShown_ || sent != shownSent_) {
        progressShown_ = true;
        shownSent_ = sent;
        window_.setSendProgress(sent, sendTotal_, sendProgressText(sent, sendTotal_));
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
    return connected() ? disconnect() : 0;
}

bool Terminal::closeRequested() {
    if (asking_) {
        return false;  // a question is still open
    }
    if (afterSending_ != AfterSending::Nothing) {
        afterSending_ = AfterSending::Close;  // a disconnect's wait now ends in the close
        return false;
    }
    if (!connected() || puerto_.pendingOutput() == 0) {
        (void)stopSaving(true);  // the file keeps the last bytes; nobody is left to tell of a fault
        return true;             // the line goes with the window, its output sent
    }
    waitForSending(AfterSending::Close);
    return false;
}

}  // namespace terminal
