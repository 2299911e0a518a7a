// The window as the handlers see it, in a few fields: what they set is kept, what they read is
// whatever the test put there. The desktop part keeps every message and page, and the handle the
// handlers asked to have watched.
#pragma once

#include <string>
#include <vector>

#include "text.h"
#include "window.h"

namespace testing_support {

class FakeWindow : public terminal::Window, public terminal::Desktop {
public:
    std::u16string connectCaption = u"CONECTAR";
    std::u16string sendCaption = u"ENVIAR";
    bool sendVisible = false;
    int entry = -1;
    std::u16string sendBox;
    std::u16string received;
    int receivedUpdates = 0;
    enum class Colour { Default, Red, Blue } linkColour = Colour::Default;
    bool timerEnabled = false;
    std::intptr_t handle = 0x5150;

    std::vector<std::u16string> reports;
    struct Page {
        std::string url;
        std::intptr_t owner;
    };
    std::vector<Page> pages;
    std::intptr_t watched = -1;

    bool connected() const {
        return connectCaption == u"DESCONECTAR" && sendVisible && timerEnabled;
    }
    bool disconnected() const {
        return connectCaption == u"CONECTAR" && !sendVisible && !timerEnabled && watched == -1;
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
    std::u16string textToSend() const override { return sendBox; }
    void setReceivedText(const std::u16string& text) override {
        received = text;
        ++receivedUpdates;
    }
    void setLinkColour(terminal::LinkColour colour) override {
        linkColour = colour == terminal::LinkColour::Red ? Colour::Red : Colour::Blue;
    }
    void setTimerEnabled(bool enabled) override { timerEnabled = enabled; }
    std::intptr_t nativeHandle() const override { return handle; }

    void report(const std::u16string& message) override { reports.push_back(message); }
    void openPage(const std::string& url, std::intptr_t owner) override {
        pages.push_back({url, owner});
    }
    void watchWritable(std::intptr_t waitHandle) override { watched = waitHandle; }
};

}  // namespace testing_support
