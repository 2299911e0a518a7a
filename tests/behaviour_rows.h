// Behaviour a user sees, written once and run against both windows: the fake one of a few
// fields that the terminal's own tests drive, and the real one with its clicks, keys and event
// loop. Each row gets a connected window on COM1, whose device path is a link that a replug
// points at a new pty, and returns what went wrong, or nothing.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "text.h"

namespace testing_support {

class WindowDriver {
public:
    virtual ~WindowDriver() = default;

    virtual PtyPair& device() = 0;  // COM1's far end
    virtual std::string devicePath() = 0;
    // A new device behind COM1's path, as a cable plugged back in.
    virtual void replug() = 0;

    virtual void clickConnect() = 0;
    virtual void typeInSendBox(const std::u16string& text) = 0;
    virtual void clickSend() = 0;
    virtual void pressEnterInSendBox() = 0;
    // Lets the window run (its ticks, the line's wake-ups) until `done` or `limit` passed.
    virtual bool runUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
    // Lets the window run for `time`.
    void runFor(std::chrono::milliseconds time) {
        runUntil([] { return false; }, time);
    }

    virtual std::u16string connectCaption() = 0;
    virtual bool sendButtonShown() = 0;
    virtual bool polling() = 0;
    virtual std::u16string sendBoxText() = 0;
    virtual std::u16string shown() = 0;  // what the receive box shows
    // Every text the receive box was given since the row began, one after another.
    virtual std::u16string everythingShown() = 0;
    virtual std::vector<std::u16string> reports() = 0;

    // Reads from the device while the window runs, until `count` bytes came.
    std::string readFromDevice(std::size_t count) {
        std::string got;
        runUntil([&] {
            got += device().read(count - got.size(), std::chrono::milliseconds(1));
            return got.size() >= count;
        });
        return got;
    }
    // What the device gets while the window runs for a while.
    std::string quietDeviceRead() {
        std::string got;
        runUntil(
            [&] {
                got += device().readAvailable(std::chrono::milliseconds(1));
                return false;
            },
            std::chrono::milliseconds(200));
        return got;
    }
};

// Collects what a row found wrong.
class Findings {
public:
    template <typename A, typename B>
    void equal(const A& actual, const B& expected, const char* what) {
        if (!(actual == expected)) {
            out_ << what << ": got «" << show(actual) << "», expected «" << show(expected) << "»\n";
        }
    }
    void check(bool ok, const char* what) {
        if (!ok) {
            out_ << what << "\n";
        }
    }
    std::string text() const { return out_.str(); }

private:
    static std::string show(const std::u16string& text) { return terminal::toUtf8(text); }
    static std::string show(const char16_t* text) { return terminal::toUtf8(text); }
    static std::string show(const std::string& text) { return text; }
    static std::string show(const char* text) { return text; }
    template <typename T>
    static std::string show(const T& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }
    std::ostringstream out_;
};

inline bool mentions(const std::u16string& text, const std::string& words) {
    return terminal::toUtf8(text).find(words) != std::string::npos;
}

struct BehaviourRow {
    const char* name;
    std::function<void(WindowDriver&, Findings&)> run;
    bool keysOnly = false;  // about keys, which only the real window has
};

inline void PrintTo(const BehaviourRow& row, std::ostream* out) {
    *out << row.name;
}

inline const std::vector<BehaviourRow>& behaviourRows() {
    static const std::vector<BehaviourRow> rows{
        {"SendWritesExactlyTheTextAndKeepsIt",
         [](WindowDriver& window, Findings& found) {
             window.typeInSendBox(u"hola");
             window.clickSend();
             found.equal(window.readFromDevice(4), "hola", "the device reads");
             found.equal(window.quietDeviceRead(), "", "nothing added after it");
             found.equal(window.sendBoxText(), u"hola", "the box keeps its text");
             window.clickSend();
             found.equal(window.readFromDevice(4), "hola", "a second click sends it again");
         }},
        {"SendingAnEmptyBoxWritesNothing",
         [](WindowDriver& window, Findings& found) {
             window.device().write("antes");
             found.check(window.runUntil([&] { return window.shown() == u"antes"; }),
                         "the box shows what came");
             window.typeInSendBox(u"");
             window.clickSend();
             found.equal(window.quietDeviceRead(), "", "the device reads");
             found.equal(window.shown(), u"antes", "the receive box is untouched");
             found.equal(window.connectCaption(), u"DESCONECTAR", "still connected");
             found.equal(window.reports().size(), 0u, "messages");
         }},
        {"EnterInTheSendBoxSendsNothing",
         [](WindowDriver& window, Findings& found) {
             window.typeInSendBox(u"hola");
             window.pressEnterInSendBox();
             found.equal(window.quietDeviceRead(), "", "the device reads");
             found.equal(window.connectCaption(), u"DESCONECTAR", "still connected");
             found.equal(window.reports().size(), 0u, "messages");
         },
         true},
        {"ReceiveShowsEachPollThatFoundSomethingAndQuietPollsKeepIt",
         [](WindowDriver& window, Findings& found) {
             window.device().write("abc");
             found.check(window.runUntil([&] { return window.shown() == u"abc"; }), "abc is shown");
             window.runFor(std::chrono::milliseconds(200));
             found.equal(window.shown(), u"abc", "quiet polls leave the box alone");
             window.device().write("de");
             found.check(window.runUntil([&] { return window.shown() == u"de"; }),
                         "de replaces it");
         }},
        {"DisconnectKeepsTheReceivedTextAndStopsPolling",
         [](WindowDriver& window, Findings& found) {
             window.device().write("fin");
             found.check(window.runUntil([&] { return window.shown() == u"fin"; }), "fin is shown");
             window.clickConnect();
             found.equal(window.connectCaption(), u"CONECTAR", "the caption");
             found.check(!window.sendButtonShown(), "ENVIAR is hidden");
             found.check(!window.polling(), "the poll stopped");
             found.check(window.device().sawHangUp(), "the line was let go");
             found.equal(window.shown(), u"fin", "the received text stays");
         }},
        {"UnplugDisconnectsOnceAndAReplugConnectsAgain",
         [](WindowDriver& window, Findings& found) {
             window.device().write("hola");
             found.check(window.runUntil([&] { return window.shown() == u"hola"; }),
                         "hola is shown");
             window.device().unplug();
             found.check(window.runUntil([&] { return window.connectCaption() == u"CONECTAR"; }),
                         "the window notices the unplug");
             found.check(!window.sendButtonShown(), "ENVIAR is hidden");
             found.check(!window.polling(), "the poll stopped");
             window.runFor(std::chrono::milliseconds(200));  // later ticks say nothing more
             const std::vector<std::u16string> reports = window.reports();
             found.equal(reports.size(), 1u, "messages");
             if (!reports.empty()) {
                 found.check(mentions(reports[0], "Se ha perdido la conexión con COM1"),
                             "the message names the lost port");
                 found.check(mentions(reports[0], window.devicePath()),
                             "the message names the device's path");
             }
             found.equal(window.shown(), u"hola", "the last text stays");

             window.replug();
             window.clickConnect();
             found.equal(window.connectCaption(), u"DESCONECTAR", "connected again");
             window.typeInSendBox(u"otra vez");
             window.clickSend();
             found.equal(window.readFromDevice(8), "otra vez", "the new device reads");
             found.equal(window.reports().size(), 1u, "messages after the replug");
         }},
    };
    return rows;
}

}  // namespace testing_support
