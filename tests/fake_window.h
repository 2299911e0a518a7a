// The window as the terminal sees it, in a few fields: what it sets is kept, what it reads is
// whatever the test put there. The desktop part keeps every message, question and page, and its
// watcher is the poll() one the test runs between events, as the window's event loop would.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fake_watcher.h"
#include "text.h"
#include "window.h"

namespace testing_support {

class FakeWindow : public terminal::Window, public terminal::Desktop {
public:
    std::u16string connectCaption = u"CONECTAR";
    std::u16string sendCaption = u"ENVIAR";
    bool sendVisible = false;
    int entry = -1;
    std::u16string portField;
    std::u16string sendBox;
    std::u16string received;
    int receivedUpdates = 0;
    std::string receivedBytes;       // the bytes behind what is shown
    std::u16string everythingShown;  // every text shown, one after another
    enum class Colour { Default, Red, Blue } linkColour = Colour::Default;
    bool timerEnabled = false;
    std::intptr_t handle = 0x5150;
    terminal::Saving saving = terminal::Saving::Unavailable;
    std::u16string savingDescription;
    struct Progress {
        std::size_t sent;
        std::size_t total;
        std::u16string description;
    };
    std::vector<Progress> progress;     // every progress shown, in order
    std::u16string fileToSave;          // the user's choice in the save dialog; empty: cancelled
    std::function<void()> whileAsking;  // what happens while a question waits for its answer
    bool closesOnceRead = false;
    int saveDialogs = 0;

    std::vector<std::u16string> reports;
    struct Page {
        std::string url;
        std::intptr_t owner;
    };
    std::vector<Page> pages;
    std::vector<std::u16string> questions;
    bool answerProceed = false;  // the user's answer to every question
    std::chrono::steady_clock::time_point answeredAt;
    FakeWatcher watcher;

    bool connected() const {
        return connectCaption == u"DESCONECTAR" && sendVisible && timerEnabled;
    }
    bool disconnected() const {
        return connectCaption == u"CONECTAR" && !sendVisible && !timerEnabled &&
               !watcher.watching(serial::Watcher::Wait::Readable) &&
               !watcher.watching(serial::Watcher::Wait::Writable) && !watcher.timing();
    }
    // The only message so far, or a note that there was not exactly one.
    std::string onlyReport() const {
        if (reports.size() != 1) {
            return "<" + std::to_string(reports.size()) + " messages>";
        }
        return terminal::toUtf8(reports.front());
    }

    std::u16string caption(terminal::Button button) const override {
        return button == terminal::Button::Connect ? connectCaption : sendCaption;
    }
    void setCaption(terminal::Button button, const std::u16string& caption) override {
        (button == terminal::Button::Connect ? connectCaption : sendCaption) = caption;
    }
    void setButtonVisible(terminal::Button button, bool visible) override {
        if (button == terminal::Button::Send) {
            sendVisible = visible;
        }
    }
    int chosenEntry() const override { return entry; }
    std::u16string portFieldText() const override { return portField; }
    std::u16string textToSend() const override { return sendBox; }
    void setReceivedText(const std::u16string& text, std::string_view bytes) override {
        received = text;
        receivedBytes = bytes;
        everythingShown += text;
        ++receivedUpdates;
    }
    void setLinkColour(terminal::LinkColour colour) override {
        linkColour = colour == terminal::LinkColour::Red ? Colour::Red : Colour::Blue;
    }
    void setTimerEnabled(bool enabled) override { timerEnabled = enabled; }
    void setSaving(terminal::Saving state, const std::u16string& description) override {
        saving = state;
        savingDescription = description;
    }
    void setSendProgress(std::size_t sent, std::size_t total,
                         const std::u16string& description) override {
        progress.push_back({sent, total, description});
    }
    std::intptr_t nativeHandle() const override { return handle; }

    void report(const std::u16string& message) override { reports.push_back(message); }
    void closeWindowOnceRead() override { closesOnceRead = true; }
    std::u16string chooseFileToSave() override {
        ++saveDialogs;
        return fileToSave;
    }
    void openPage(const std::string& url, std::intptr_t owner) override {
        pages.push_back({url, owner});
    }
    bool confirm(const std::u16string& question, const std::u16string&,
                 const std::u16string&) override {
        questions.push_back(question);
        if (whileAsking) {
            whileAsking();
        }
        answeredAt = std::chrono::steady_clock::now();
        return answerProceed;
    }
    serial::Watcher& lineWatcher() override { return watcher; }
};

}  // namespace testing_support
