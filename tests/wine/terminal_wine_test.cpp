// The terminal on the Win32 backend, under Wine: a fake window drives the connection toggle, send,
// the receive poll and the link, with wine_device on the far side of COM3. Ticks are delivered
// by the test, and the line's wake-ups by the fake watcher, as the window's event loop would.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "fake_window.h"
#include "home_page.h"
#include "serial_port.h"
#include "terminal.h"
#include "text.h"

namespace {

using testing_support::FakeWindow;
using Clock = std::chrono::steady_clock;

serial::PortTable comTable() {
    return {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
}

bool contains(const std::u16string& text, const std::string& words) {
    return terminal::toUtf8(text).find(words) != std::string::npos;
}

class WineHandlers : public ::testing::Test {
protected:
    FakeWindow window;
    std::unique_ptr<terminal::Terminal> terminal =
        std::make_unique<terminal::Terminal>(window, window, comTable());

    void SetUp() override {
        // The device plugs itself back in shortly after an unplug test; wait for it.
        window.entry = 2;
        for (int attempt = 0; attempt < 100 && !window.connected(); ++attempt) {
            window.reports.clear();
            terminal->connectClicked();
            if (!window.connected()) {
                Sleep(100);
            }
        }
        ASSERT_TRUE(window.connected()) << window.onlyReport();
    }

    void send(const std::string& text) {
        window.sendBox = terminal::fromSystem(text);  // UTF-8 in, as typed
        terminal->sendClicked();
    }

    // Ticks every few milliseconds, waking the writer when its event is signalled, until
    // `done` or a minute passed, a bound a loaded machine meets. Collects what each tick took.
    std::u16string runUntil(const std::function<bool(const std::u16string&)>& done) {
        std::u16string taken;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!done(taken) && Clock::now() < deadline) {
            if (window.watcher.run(std::chrono::milliseconds(5)) == 0) {
                Sleep(1);  // nothing to watch: the line is idle or gone
            }
            const int shownBefore = window.receivedUpdates;
            terminal->timerTicked();
            if (window.receivedUpdates != shownBefore) {
                taken += window.received;
            }
        }
        return taken;
    }
};

TEST_F(WineHandlers, ConnectOpensCom3At9600EightNoneOne) {
    send("SETTINGS\n");
    const std::u16string reply =
        runUntil([](const std::u16string& text) { return text.find(u'\n') != text.npos; });
    EXPECT_EQ(reply, u"9600 8N1 none\n");
    EXPECT_EQ(window.received.back(), u'\n') << "the last tick that found text shows it";
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(WineHandlers, TextGoesOutAsUtf8AndComesBackDecoded) {
    const std::string text = "se\xC3\xB1or \xE2\x82\xAC 25\xC2\xB0";
    send("ECHO " + std::to_string(text.size()) + "\n" + text);
    const std::u16string echoed =
        runUntil([](const std::u16string& taken) { return taken.size() >= 11; });
    EXPECT_EQ(echoed, u"señor € 25°");
}

TEST_F(WineHandlers, ALargeSendIsWrittenWholeThroughTheWriteWatcher) {
    std::string payload;
    for (int i = 0; payload.size() < 100000; ++i) {
        payload += std::to_string(i) + ",";
    }
    send("ECHO " + std::to_string(payload.size()) + "\n" + payload);
    // The last write's completion may reach the handler a tick after the device has echoed it.
    const std::u16string echoed = runUntil([&](const std::u16string& taken) {
        return taken.size() >= payload.size() && terminal->waitingToBeSent() == 0;
    });
    EXPECT_TRUE(terminal::toUtf8(echoed) == payload) << echoed.size() << " of " << payload.size();
    // The echo can be whole before the last write's completion is collected.
    for (int wait = 0; wait < 100 && window.watcher.watching(serial::Watcher::Wait::Writable);
         ++wait) {
        window.watcher.run(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(terminal->waitingToBeSent(), 0u);
    EXPECT_FALSE(window.watcher.watching(serial::Watcher::Wait::Writable))
        << "nothing left to wake up for";
}

TEST_F(WineHandlers, DisconnectClosesTheLineAndKeepsTheText) {
    send("SETTINGS\n");
    runUntil([](const std::u16string& text) { return text.find(u'\n') != text.npos; });
    const std::u16string shown = window.received;
    terminal->connectClicked();
    EXPECT_TRUE(window.disconnected());
    EXPECT_EQ(window.received, shown);
    serial::SerialPort other(comTable(), window.watcher);
    other.setCommPort(3);
    EXPECT_TRUE(other.open().ok()) << "the line is free again";
}

// Closing while the device reads nothing: the request returns at once, the question comes from
// the fake watcher's clock at the first look, and discarding lets the window go.
TEST_F(WineHandlers, ClosingWithOutputTheDeviceDoesNotTakeAsksFromTheEventLoop) {
    send("STALL 1000\n");
    runUntil([&](const std::u16string&) { return terminal->waitingToBeSent() == 0; });
    send(std::string(300 * 1024, 'x'));
    window.answerProceed = true;  // «Cerrar y descartar»
    const auto start = Clock::now();
    EXPECT_FALSE(terminal->closeRequested());
    EXPECT_TRUE(window.questions.empty());
    runUntil([&](const std::u16string&) { return !window.questions.empty(); });
    ASSERT_EQ(window.questions.size(), 1u);
    EXPECT_LT(window.answeredAt - start, serial::kCloseDrainLimit / 2)
        << "the line's pace showed at once that the wait could not send it";
    EXPECT_TRUE(contains(window.questions.front(), "Si cierra la ventana ahora"));
    EXPECT_TRUE(window.closesOnceRead);
    EXPECT_TRUE(window.disconnected());
    EXPECT_TRUE(terminal->closeRequested());
    Sleep(1200);  // the device reads again before the next test
}

TEST_F(WineHandlers, PullingTheCableDisconnectsOnceWithAMessage) {
    send("UNPLUG\n");
    runUntil([&](const std::u16string&) { return window.connectCaption == u"CONECTAR"; });
    EXPECT_TRUE(window.disconnected());
    terminal->timerTicked();  // a tick already queued finds nothing more to say
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "Se ha perdido la conexión con COM3:"))
        << window.onlyReport() << ": the port's name is its path, said once";
}

// A second window of this program on the same port: Windows' own reason, no Linux one.
TEST_F(WineHandlers, APortAnotherWindowHasOpenIsRefusedInWindowsWords) {
    FakeWindow second;
    terminal::Terminal other(second, second, comTable());
    second.entry = 2;
    other.connectClicked();
    EXPECT_TRUE(second.disconnected());
    ASSERT_EQ(second.reports.size(), 1u);
    EXPECT_TRUE(contains(second.reports.front(),
                         "No se puede abrir COM3: el puerto está abierto en otro programa "
                         "(Windows no deja"))
        << second.onlyReport();
    EXPECT_FALSE(contains(second.reports.front(), "exclusiva")) << second.onlyReport();
    EXPECT_TRUE(window.connected());
}

TEST_F(WineHandlers, NoEntryChosenIsReportedAndNothingOpens) {
    terminal->connectClicked();
    window.entry = -1;
    terminal->connectClicked();
    EXPECT_TRUE(window.disconnected());
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "No ha elegido ningún puerto"));
}

TEST_F(WineHandlers, APortThatIsNotThereSaysSo) {
    terminal->connectClicked();
    window.entry = 5;
    terminal->connectClicked();
    EXPECT_TRUE(window.disconnected());
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "COM6")) << window.onlyReport();
    EXPECT_TRUE(contains(window.reports.front(), "el puerto no existe")) << window.onlyReport();
}

TEST_F(WineHandlers, TheLinkOpensTheHomePageOwnedByTheWindow) {
    terminal->pointerOverLink();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Red);
    terminal->pointerOverWindow();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Blue);
    terminal->linkClicked();
    ASSERT_EQ(window.pages.size(), 1u);
    EXPECT_EQ(window.pages.front().url, std::string("http://") + terminal::kHomePage);
    EXPECT_EQ(window.pages.front().owner, window.handle);
    EXPECT_TRUE(window.connected());
}

}  // namespace
