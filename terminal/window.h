// What the terminal needs of the window, and nothing more: the window implements it with real
// controls, the tests with a few fields. The caption of the connect button is the only record of
// the connection state, so the terminal reads it back from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "watcher.h"

namespace terminal {

enum class Button {
    Connect,  // cmdcon
    Send,     // cmdenviar
};

enum class LinkColour {
    Red,   // under the pointer
    Blue,  // the pointer has moved on to the bare window
};

// The receive box's «Guardar lo recibido…»: offered only while connected, and while it saves the
// same entry reads «Dejar de guardar» with its check mark.
enum class Saving {
    Unavailable,
    Off,
    On,
};

class Window {
public:
    virtual ~Window() = default;

    virtual std::u16string caption(Button button) const = 0;
    virtual void setCaption(Button button, const std::u16string& caption) = 0;
    virtual void setButtonVisible(Button button, bool visible) = 0;
    // Position of the entry the port field names, in any case: 0-based, -1 when it names none.
    virtual int chosenEntry() const = 0;
    // What the port field holds, for telling the user what named no entry.
    virtual std::u16string portFieldText() const = 0;
    // The whole text of the send box.
    virtual std::u16string textToSend() const = 0;
    // The receive box's caption: the end of a read's text, at most kShownOfARead units (see
    // received_text.h); and all the bytes of the read, as they came.
    virtual void setReceivedText(const std::u16string& text, std::string_view bytes) = 0;
    virtual void setLinkColour(LinkColour colour) = 0;
    // Whether the received bytes are being saved; `description` says where, for screen
    // readers, and is empty while nothing is saved.
    virtual void setSaving(Saving state, const std::u16string& description) = 0;
    // A send that is still going out: `sent` of the `total` bytes waiting when it began, and
    // the same in words; `total` 0 once nothing waits.
    virtual void setSendProgress(std::size_t sent, std::size_t total,
                                 const std::u16string& description) = 0;
    // The 60 ms receive poll.
    virtual void setTimerEnabled(bool enabled) = 0;
    // The window's native handle, the owner of what the desktop opens for it.
    virtual std::intptr_t nativeHandle() const = 0;
};

// What the terminal needs of the desktop around the window.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Tells the user something went wrong, without waiting for the user: a newer message
    // replaces one still shown, which the change it reports has made untrue. Called only once
    // the window has settled, so what the user reads is the state the window is in.
    virtual void report(const std::u16string& message) = 0;
    // Asks the user to choose between going ahead (`proceed`) and not (`keep`, the answer of
    // Enter and Esc); true for going ahead. A report made while it asks ends the question,
    // which the change it reports has made moot, as not going ahead.
    virtual bool confirm(const std::u16string& question, const std::u16string& proceed,
                         const std::u16string& keep) = 0;
    // Closes the window once the user has read the message on screen, at once when none is:
    // for a close the user asked for that a report interrupted.
    virtual void closeWindowOnceRead() = 0;
    // Asks, with the desktop's own save dialog, which file the received bytes go into: its
    // name, empty when the user chose none.
    virtual std::u16string chooseFileToSave() = 0;
    // Opens a web page in the user's browser, owned by the window with `owner`'s handle.
    virtual void openPage(const std::string& url, std::intptr_t owner) = 0;
    // What the line waits on between the window's events: the desktop's event loop.
    virtual serial::Watcher& lineWatcher() = 0;
};

}  // namespace terminal
