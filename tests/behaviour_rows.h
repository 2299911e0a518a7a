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
        {"ACrAndItsLfInDifferentTicksAreOneLineBreak",
         [](WindowDriver& window, Findings& found) {
             window.device().write("dato 1\r");
             found.check(window.runUntil([&] { return window.shown() == u"dato 1\r"; }),
                         "the line is shown with its CR");
             window.device().write("\n");  // a tick later, as a UART's next byte may be
             window.runFor(std::chrono::milliseconds(200));
             found.equal(window.shown(), u"dato 1\r", "the lone LF leaves the line alone");
             window.device().write("\r");
             found.check(window.runUntil([&] { return window.shown() == u"\r"; }),
                         "an empty line is a line");
             window.device().write("\ndato 2\r");
             found.check(window.runUntil([&] { return window.shown() == u"dato 2\r"; }),
                         "the next line starts after the LF");
             found.check(window.everythingShown().find(u"\n") == std::u16string::npos,
                         "no LF of a split CR LF is ever shown");
         }},
        {"ACharacterWhoseBytesComeSlowlyShowsWhole",
         [](WindowDriver& window, Findings& found) {
             window.device().write("caf\xC3");
             window.runFor(std::chrono::milliseconds(150));  // a few quiet ticks
             window.device().write("\xA9");
             // Each read replaces the box: the one that completes é starts with it.
             found.check(window.runUntil([&] { return window.shown() == u"é"; }),
                         "é is shown whole");
             found.check(window.everythingShown().find(u"Ã") == std::u16string::npos,
                         "its first byte is never shown alone");
             window.device().write("fin \xC3");  // and nothing ever completes it
             found.check(window.runUntil([&] { return window.shown() == u"fin Ã"; }),
                         "a cut that stays cut is shown as it came, after its grace");
         }},
        {"EachCutCharacterGetsAGraceOfItsOwn",
         [](WindowDriver& window, Findings& found) {
             // Each read completes the character the last one cut and cuts the next: together
             // the pauses run well past one grace, each alone well within it.
             const auto pause = std::chrono::milliseconds(150);
             window.device().write("\xE2\x82");
             window.runFor(pause);
             window.device().write("\xAC\xC3");
             found.check(window.runUntil([&] { return window.shown() == u"€"; }),
                         "€ is shown whole");
             window.runFor(pause);
             window.device().write("\xA9\xC3");
             found.check(window.runUntil([&] { return window.shown() == u"é"; }),
                         "é is shown whole");
             window.runFor(pause);
             window.device().write("\xB1");
             found.check(window.runUntil([&] { return window.shown() == u"ñ"; }),
                         "ñ is shown whole");
             found.check(window.everythingShown().find(u"Ã") == std::u16string::npos,
                         "no first byte is ever shown alone");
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
