// The window's behaviour, without Qt: one member for each event the window delivers. The
// window builds one and forwards each event to it in one line; the line, its decoder and the
// window's two values stay inside.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "received_file.h"
#include "received_text.h"
#include "serial_port.h"
#include "window.h"

namespace terminal {

inline constexpr char16_t kConnectCaption[] = u"CONECTAR";        // disconnected
inline constexpr char16_t kDisconnectCaption[] = u"DESCONECTAR";  // connected

// The most output that may wait for the line. At 9600 baud a line carries about 960 bytes a
// second, so 1 MB takes some 18 minutes and this much well over an hour: more is a paste by
// mistake, not a message for the device, and would only pile up in memory.
inline constexpr std::size_t kSendQueueLimit = 4 * 1024 * 1024;

class Terminal {
public:
    Terminal(Window& window, Desktop& desktop,
             serial::PortTable ports = serial::builtInPortTable());
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Click of cmdcon: connects or disconnects, as its caption says; any other caption does
    // nothing. The one place where the line is opened or closed, ENVIAR shown or hidden and
    // the poll started or stopped. A disconnect that would throw away queued output asks first,
    // as closing does; a click while a question is open does nothing.
    void connectClicked();
    // Click of cmdenviar: the whole text of the send box goes out as UTF-8, with nothing added.
    // A text that would take what waits past kSendQueueLimit is refused whole, out loud.
    void sendClicked();
    // Tick of Timer1: what arrived since the last tick replaces what the receive box shows,
    // and goes whole into the file it is being saved in.
    void timerTicked();
    // «Guardar lo recibido…» while connected: asks for a file, and from then on every byte the
    // device sends goes into it until DESCONECTAR, a lost line, closing, or the same entry
    // again («Dejar de guardar»). A file that cannot be written ends the saving out loud and
    // changes nothing else.
    void saveReceivedClicked();
    // Label1 as a link: red under the pointer, blue once the pointer is over the bare window;
    // every move sets the colour again. A click opens the home page.
    void pointerOverLink();
    void pointerOverWindow();
    void linkClicked();
    // The user asked to close the window: true lets it close. While something sent has not gone
    // out the window stays (false) and answers, the line gets a bounded wait, and then the
    // window closes (Desktop::closeWindowOnceRead()) or the user is asked whether to throw the
    // rest away.
    // A request while one waits or asks is refused.
    bool closeRequested();
    // The program is being ended from outside: the line goes at once, without a word and
    // without waiting for queued output. Returns the bytes thrown away.
    std::size_t hangUp();

    // Bytes sent that have not gone out on the line yet, the driver's among them.
    std::size_t waitingToBeSent() const { return puerto_.pendingOutput(); }
    // Whether the received bytes are being saved.
    bool saving() const { return savingTo_ != nullptr; }

private:
    void connect();
    // DESCONECTAR: output that has not gone out after a bounded wait goes only if the user says
    // so.
    void disconnectClicked();
    // What waits for the line's bounded wait on what was sent.
    enum class AfterSending { Nothing, Disconnect, Close };
    void waitForSending(AfterSending then);
    // The wait is over with `unsent` bytes still waiting: disconnect or close, or ask first.
    void sendingEnded(std::size_t unsent);
    // The one way out of the connected look; returns the bytes thrown away.
    std::size_t disconnect();
    // The port's buffer filled between two ticks: it is taken now rather than hold the device
    // back.
    void receiveBufferFilled();
    // The device went away while connected: disconnect as the button does, then say so once.
    void dropLostLine(const serial::Error& error);
    // Ends the saving: what the port read since the last tick goes in first, when it is
    // still open. Returns the message of a fault the file met, empty when there was none.
    std::u16string stopSaving(bool takeLastBytes);
    // Reports `message` with the fault a saving that just ended met, if any; nothing when both
    // are empty.
    void report(std::u16string message);
    // Tells the window how far the send still going out has gone.
    void showSendProgress();
    bool connected() const;

    Window& window_;
    Desktop& desktop_;
    serial::SerialPort puerto_;
    ReceivedText receivedText_;    // one per connection: reset on each connect
    std::u16string lastSentText_;  // replaced whole by each send
    std::string received_;         // each tick's read, its room reused by the next
    // What a stream brought since the last tick that the port handed over early, when its
    // buffer filled: saved at once, and of it the tick keeps only the end, which is all the box
    // shows of one long read.
    std::string earlier_;
    bool asking_ = false;  // while a disconnect or a close asks the user
    AfterSending afterSending_ = AfterSending::Nothing;
    std::unique_ptr<ReceivedFile> savingTo_;  // while the received bytes are saved
    std::u16string savingName_;               // the file's name, as the user chose it
    std::u16string savingFault_;  // what a saving ended by a disconnect met, for its message
    std::size_t sendTotal_ = 0;   // what waited for the line, and was added, since it was empty
    std::size_t shownSent_ = 0;   // the progress the window shows; sendTotal_ 0 shows none
    bool progressShown_ = false;
};

}  // namespace terminal
