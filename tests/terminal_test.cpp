// The window's behaviour without the window: the handlers driven through a fake window, with
// pseudo-terminals standing in for COM1..COM6. Ticks and write wake-ups are delivered by the
// test, as the window's event loop would deliver them.
#include "terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "fake_window.h"
#include "flood.h"
#include "home_page.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeWindow;
using testing_support::PtyPair;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string utf8(const std::u16string& text) {
    return terminal::toUtf8(text);
}

bool contains(const std::u16string& text, const std::string& words) {
    return utf8(text).find(words) != std::string::npos;
}

class Handlers : public ::testing::Test {
public:
    PtyPair& device(int port) { return *devices[static_cast<std::size_t>(port - 1)]; }

protected:
    TempDir dir;
    std::array<std::unique_ptr<PtyPair>, 6> devices;
    FakeWindow window;
    std::unique_ptr<terminal::Terminal> terminal;

    void SetUp() override {
        for (auto& device : devices) {
            device = std::make_unique<PtyPair>();
        }
        make();
    }

    // A terminal whose COMn is the nth pty, except where `replacements` says otherwise.
    void make(const std::function<void(serial::PortTable&)>& replacements = {}) {
        serial::PortTable table;
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = devices[i]->slavePath();
        }
        if (replacements) {
            replacements(table);
        }
        terminal.reset();
        terminal = std::make_unique<terminal::Terminal>(window, window, table);
    }

    serial::SerialPort& port() { return terminal->puerto; }

    void choose(int port) { window.entry = port - 1; }
    void click() { terminal->connection.click(); }
    void connectOn(int port) {
        choose(port);
        click();
        ASSERT_TRUE(window.connected()) << window.onlyReport();
    }
    void send(const std::u16string& text) {
        window.sendBox = text;
        terminal->transfer.send();
    }
    void tick() { terminal->transfer.poll(); }

    // What the event loop does between ticks: wake the writer when the line can take more.
    void serviceWrites() {
        if (window.watched == -1) {
            return;
        }
        pollfd p{static_cast<int>(window.watched), POLLOUT, 0};
        if (::poll(&p, 1, 0) > 0) {
            terminal->transfer.writeQueued();
        }
    }

    // Ticks, with writes serviced, until `done` or `limit` passed.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            serviceWrites();
            tick();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Reads from the device while the writer keeps being serviced.
    std::string readFromDevice(int port, std::size_t count) {
        std::string got;
        runUntil(
            [&] {
                got += device(port).read(count - got.size(), 1ms);
                return got.size() >= count;
            },
            10s);
        return got;
    }
};

// The connection toggle.

TEST_F(Handlers, ConnectOnCom3OpensPortThreeAndTakesTheConnectedLook) {
    connectOn(3);
    EXPECT_EQ(port().commPort(), 3);
    EXPECT_TRUE(port().portOpen());
    EXPECT_EQ(window.connectCaption, u"DESCONECTAR");
    for (int other : {1, 2, 4, 5, 6}) {
        EXPECT_FALSE(testing_support::processHolds(device(other).slavePath())) << other;
    }
    EXPECT_TRUE(testing_support::processHolds(device(3).slavePath()));
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(Handlers, SecondClickDisconnectsAndKeepsTheReceivedText) {
    connectOn(3);
    device(3).write("respuesta");
    ASSERT_TRUE(runUntil([&] { return window.received == u"respuesta"; }));
    click();
    EXPECT_TRUE(window.disconnected());
    EXPECT_FALSE(port().portOpen());
    EXPECT_TRUE(device(3).sawHangUp());
    EXPECT_EQ(window.received, u"respuesta");
}

TEST_F(Handlers, ChoosingAnotherPortWhileConnectedWaitsForTheNextConnect) {
    connectOn(2);
    choose(1);
    EXPECT_TRUE(testing_support::processHolds(device(2).slavePath()));
    EXPECT_FALSE(testing_support::processHolds(device(1).slavePath()));
    click();
    click();
    EXPECT_TRUE(testing_support::processHolds(device(1).slavePath()));
    EXPECT_FALSE(testing_support::processHolds(device(2).slavePath()));
    EXPECT_EQ(port().commPort(), 1);
}

TEST_F(Handlers, ReconnectingWithoutChangeOpensTheSamePort) {
    connectOn(5);
    click();
    EXPECT_FALSE(testing_support::processHolds(device(5).slavePath()));
    click();
    EXPECT_TRUE(testing_support::processHolds(device(5).slavePath()));
    EXPECT_TRUE(window.connected());
}

TEST_F(Handlers, AnyOtherCaptionDoesNothing) {
    choose(1);
    window.connectCaption = u"conectar";
    click();
    EXPECT_FALSE(port().portOpen());
    EXPECT_FALSE(window.sendVisible);
    EXPECT_FALSE(window.timerEnabled);
    EXPECT_EQ(window.connectCaption, u"conectar");
}

// Every way an open can fail: the disconnected look stays, one message says why, nothing is
// left open, and a good port still connects afterwards.
struct OpenFailure {
    const char* name;
    int port;
    // Puts something else behind the port, or holds it; returns what undoes a hold.
    std::function<std::function<void()>(Handlers&, const TempDir&, serial::PortTable&)> arrange;
    std::vector<std::string> mustSay;  // "@path" stands for the device path
};

void PrintTo(const OpenFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class OpenFailures : public Handlers, public ::testing::WithParamInterface<OpenFailure> {};

std::function<void()> nothingToUndo() {
    return [] {};
}

std::function<std::function<void()>(Handlers&, const TempDir&, serial::PortTable&)> placed(
    std::function<std::string(const TempDir&)> make, int port) {
    return [make, port](Handlers&, const TempDir& dir, serial::PortTable& table) {
        table[static_cast<std::size_t>(port - 1)] = make(dir);
        return nothingToUndo();
    };
}

const OpenFailure kOpenFailures[] = {
    {"NoEntryChosen", 0, nullptr, {"ningún puerto", "COM1 a COM6"}},
    {"NoSuchDevice",
     4,
     placed([](const TempDir&) { return "/nonexistent/ttyUSB7"; }, 4),
     {"COM4", "@path", "no existe"}},
    {"InUseByThisProgram",
     2,
     [](Handlers& test, const TempDir&, serial::PortTable&) -> std::function<void()> {
         auto holder =
             std::make_shared<serial::SerialPort>(serial::PortTable{test.device(2).slavePath()});
         if (!holder->open().ok()) {
             ADD_FAILURE() << "the holder could not open the line";
         }
         return [holder] { holder->close(); };
     },
     {"COM2", "en uso por otro programa"}},
    {"FlockByAnotherProcess",
     1,
     [](Handlers& test, const TempDir&, serial::PortTable&) {
         return testing_support::holdInAnotherProcess(test.device(1).slavePath(), true, false);
     },
     {"COM1", "en uso por otro programa", "en exclusiva", "no se puede saber cuál"}},
    {"ExclusiveByAnotherProcess",
     1,
     [](Handlers& test, const TempDir&, serial::PortTable&) {
         return testing_support::holdInAnotherProcess(test.device(1).slavePath(), false, true);
     },
     {"COM1", "en uso por otro programa", "en exclusiva", "no se puede saber cuál"}},
    // No lock and no exclusive mode: the other program just has the line open.
    {"OpenInAnotherProgram",
     1,
     [](Handlers& test, const TempDir&, serial::PortTable&) -> std::function<void()> {
         auto other = std::make_shared<testing_support::ProcessOnLine>(
             test.device(1).slavePath(), std::vector<std::string>{"sleep", "60"});
         return [other] { other->stop(); };
     },
     {"COM1", "en uso por otro programa (sleep, PID "}},
    {"CharacterDeviceThatIsNoTerminal",
     6,
     placed([](const TempDir&) { return "/dev/null"; }, 6),
     {"COM6", "@path", "no es un puerto serie"}},
    {"RegularFile",
     1,
     placed(
         [](const TempDir& dir) {
             std::ofstream(dir / "ttyUSB0") << "not a device";
             return (dir / "ttyUSB0").string();
         },
         1),
     {"@path", "no es un puerto serie"}},
    {"Directory",
     1,
     placed([](const TempDir& dir) { return dir.path().string(); }, 1),
     {"@path", "no es un puerto serie"}},
    {"DanglingSymlink",
     1,
     placed(
         [](const TempDir& dir) {
             fs::create_symlink(dir / "unplugged", dir / "ttyUSB0");
             return (dir / "ttyUSB0").string();
         },
         1),
     {"@path", "el puerto no existe"}},
    {"Fifo",
     1,
     placed(
         [](const TempDir& dir) {
             ::mkfifo((dir / "ttyUSB0").c_str(), 0600);
             return (dir / "ttyUSB0").string();
         },
         1),
     {"@path", "no es un puerto serie"}},
    {"OtherWithTheSystemsText",
     1,
     placed([](const TempDir&) { return "/dev/" + std::string(5000, 'x'); }, 1),
     {"COM1", "No se puede abrir", std::strerror(ENAMETOOLONG)}},
};

TEST_P(OpenFailures, KeepTheDisconnectedLookAndReportOnce) {
    const OpenFailure& failure = GetParam();
    std::function<void()> undo = nothingToUndo();
    std::string path;
    make([&](serial::PortTable& table) {
        if (failure.arrange) {
            undo = failure.arrange(*this, dir, table);
        }
        path = failure.port > 0 ? table[static_cast<std::size_t>(failure.port - 1)] : "";
    });
    const std::string descriptors = testing_support::describeDescriptors();
    choose(failure.port);
    click();
    EXPECT_TRUE(window.disconnected());
    EXPECT_FALSE(port().portOpen());
    ASSERT_EQ(window.reports.size(), 1u);
    for (const std::string& words : failure.mustSay) {
        EXPECT_TRUE(contains(window.reports.front(), words == "@path" ? path : words))
            << window.onlyReport();
    }
    EXPECT_EQ(testing_support::describeDescriptors(), descriptors) << "nothing is left open";

    // The window is still usable: a good port connects.
    undo();
    const bool portStillBad = failure.port == 0 || path != device(failure.port).slavePath();
    choose(portStillBad ? 3 : failure.port);
    click();
    EXPECT_TRUE(window.connected());
    EXPECT_EQ(window.reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenFailures, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handlers, SettingsTheDriverRefusesAreReported) {
    port().setSettingsCheck([] { return false; });
    choose(1);
    click();
    EXPECT_TRUE(window.disconnected());
    EXPECT_TRUE(contains(window.reports.at(0),
                         "no acepta 9600 baudios, 8 bits de datos, sin "
                         "paridad"))
        << window.onlyReport();
    port().setSettingsCheck(nullptr);
    click();
    EXPECT_TRUE(window.connected());
}

// Sending and receiving.

TEST_F(Handlers, ReceiveShowsEachPollThatFoundSomething) {
    connectOn(1);
    device(1).write("abc");
    ASSERT_TRUE(runUntil([&] { return window.received == u"abc"; }));
    const int updates = window.receivedUpdates;
    for (int quiet = 0; quiet < 3; ++quiet) {
        tick();
        EXPECT_TRUE(terminal->transfer.lastReceivedText().empty());
    }
    EXPECT_EQ(window.received, u"abc");
    EXPECT_EQ(window.receivedUpdates, updates) << "quiet polls leave the box alone";
    device(1).write("de");
    ASSERT_TRUE(runUntil([&] { return window.received == u"de"; }));
}

TEST_F(Handlers, SendWritesExactlyTheTextAndKeepsIt) {
    connectOn(1);
    send(u"hola");
    EXPECT_EQ(readFromDevice(1, 4), "hola");
    EXPECT_EQ(device(1).readAvailable(100ms), "") << "nothing added after it";
    EXPECT_EQ(window.sendBox, u"hola");
    EXPECT_EQ(terminal->transfer.lastSentText(), u"hola");
    terminal->transfer.send();
    EXPECT_EQ(readFromDevice(1, 4), "hola");
}

TEST_F(Handlers, SendingAnEmptyBoxWritesNothing) {
    connectOn(1);
    window.received = u"antes";
    send(u"");
    EXPECT_EQ(device(1).readAvailable(150ms), "");
    EXPECT_EQ(window.received, u"antes");
    EXPECT_TRUE(window.connected());
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(Handlers, AfterDisconnectTheTextStaysAndPollingStops) {
    connectOn(1);
    device(1).write("fin");
    ASSERT_TRUE(runUntil([&] { return window.received == u"fin"; }));
    click();
    EXPECT_FALSE(window.timerEnabled);
    EXPECT_EQ(window.received, u"fin");
}

TEST_F(Handlers, Utf8GoesOutAsTyped) {
    connectOn(1);
    send(u"ñandú 25°C € 𝄞");
    const std::string expected =
        "\xC3\xB1"
        "and\xC3\xBA 25\xC2\xB0"
        "C \xE2\x82\xAC \xF0\x9D\x84\x9E";
    EXPECT_EQ(readFromDevice(1, expected.size()), expected);
}

struct Decoding {
    const char* name;
    std::string bytes;
    std::u16string text;
};

void PrintTo(const Decoding& decoding, std::ostream* out) {
    *out << decoding.name;
}

class ReceivedText : public Handlers, public ::testing::WithParamInterface<Decoding> {};

TEST_P(ReceivedText, IsDecoded) {
    connectOn(1);
    device(1).write(GetParam().bytes);
    EXPECT_TRUE(runUntil([&] { return window.received == GetParam().text; }))
        << utf8(window.received);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReceivedText,
    ::testing::Values(Decoding{"Utf8", "se\xC3\xB1or \xE2\x82\xAC", u"señor €"},
                      Decoding{"Windows1252Fallback", "a\xF1o 25\xB0", u"año 25°"},
                      Decoding{"RichTextStaysText", "<b>x</b><img src=\"a.png\">",
                               u"<b>x</b><img src=\"a.png\">"},
                      Decoding{"NulInTheMiddle", std::string("ab\0cd", 5),
                               std::u16string(u"ab\0cd", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handlers, CharacterCutBetweenPollsIsPutBackTogether) {
    connectOn(1);
    device(1).write("\xE2\x82");
    std::this_thread::sleep_for(20ms);  // delivered, so the next poll takes these two bytes alone
    tick();
    EXPECT_EQ(window.receivedUpdates, 0) << "the first part alone shows nothing";
    device(1).write("\xAC");
    EXPECT_TRUE(runUntil([&] { return window.received == u"€"; }));
}

TEST_F(Handlers, ALargeSendIsWrittenWholeAsTheLineTakesIt) {
    connectOn(1);
    std::u16string text;
    for (int i = 0; text.size() < 256 * 1024; ++i) {
        const std::string number = std::to_string(i) + ' ';
        text.append(number.begin(), number.end());
    }
    send(text);
    EXPECT_GT(port().pendingOutput(), 0u) << "the device is not reading yet";
    EXPECT_NE(window.watched, -1) << "the writer waits for the line";
    EXPECT_EQ(readFromDevice(1, text.size()), utf8(text));
    EXPECT_EQ(port().pendingOutput(), 0u);
    EXPECT_EQ(window.watched, -1) << "nothing left to wake up for";
}

TEST_F(Handlers, AShortSendRightBeforeDisconnectArrivesWhole) {
    connectOn(1);
    send(u"hola mundo");
    click();
    EXPECT_TRUE(window.disconnected());
    EXPECT_EQ(device(1).read(10), "hola mundo");
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(Handlers, DisconnectingWithOutputTheLineCannotTakeSaysHowMuchWasLost) {
    connectOn(1);
    send(std::u16string(512 * 1024, u'x'));
    const auto start = std::chrono::steady_clock::now();
    click();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "must not wait on the driver";
    EXPECT_TRUE(window.disconnected());
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "No se enviaron")) << window.onlyReport();
    EXPECT_TRUE(contains(window.reports.front(), "COM1")) << window.onlyReport();
}

TEST_F(Handlers, AFloodingDeviceLosesNothingAndEveryPollReturns) {
    connectOn(1);
    std::atomic<bool> stop = false;
    std::string written;
    std::thread writer([&] {
        testing_support::Flood flood(testing_support::Flood::Bytes::Printable);
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string chunk = flood.next(4096);
            device(1).write(chunk);
            written += chunk;
        }
        stop = true;
    });
    std::u16string received;
    int ticks = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while ((!stop || received.size() < written.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        tick();
        received += terminal->transfer.lastReceivedText();
        ++ticks;
        std::this_thread::sleep_for(60ms);
    }
    writer.join();
    EXPECT_TRUE(utf8(received) == written) << received.size() << " of " << written.size();
    EXPECT_GE(ticks, 15);
    EXPECT_TRUE(window.reports.empty());
}

// A lost line.

TEST_F(Handlers, UnplugDisconnectsOnceAndAReplugConnectsAgain) {
    const fs::path link = dir / "ttyUSB0";
    fs::create_symlink(device(1).slavePath(), link);
    make([&](serial::PortTable& table) { table[0] = link.string(); });
    connectOn(1);
    device(1).write("hola");
    ASSERT_TRUE(runUntil([&] { return window.received == u"hola"; }));
    device(1).unplug();
    ASSERT_TRUE(runUntil([&] { return window.connectCaption == u"CONECTAR"; }));
    EXPECT_TRUE(window.disconnected());
    EXPECT_FALSE(port().portOpen());
    EXPECT_EQ(port().nativeHandle(), -1);
    tick();  // a tick that was already queued finds the line closed and says nothing more
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "Se ha perdido la conexión con COM1"))
        << window.onlyReport();
    EXPECT_TRUE(contains(window.reports.front(), link.string())) << window.onlyReport();
    EXPECT_EQ(window.received, u"hola");

    devices[0] = std::make_unique<PtyPair>();
    fs::remove(link);
    fs::create_symlink(device(1).slavePath(), link);
    click();
    EXPECT_TRUE(window.connected());
    send(u"otra vez");
    EXPECT_EQ(readFromDevice(1, 8), "otra vez");
    EXPECT_EQ(window.reports.size(), 1u);
}

TEST_F(Handlers, DeviceVanishingRightAfterItsLastBytesIsReportedOnce) {
    connectOn(1);
    device(1).write("ultimo");
    device(1).unplug();  // before the next poll can read them
    ASSERT_TRUE(runUntil([&] { return window.connectCaption == u"CONECTAR"; }));
    EXPECT_TRUE(window.disconnected());
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "Se ha perdido la conexión con COM1"));
    // Linux throws away what a hung-up pty still held, so the text may or may not show.
    EXPECT_TRUE(window.received.empty() || window.received == u"ultimo");
}

TEST_F(Handlers, UnplugDuringALongSendReportsOnceWithTheUnsentCount) {
    connectOn(1);
    send(std::u16string(256 * 1024, u'y'));
    EXPECT_GT(port().pendingOutput(), 0u);
    device(1).unplug();
    ASSERT_TRUE(runUntil([&] { return window.connectCaption == u"CONECTAR"; }));
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "Se ha perdido la conexión"));
    EXPECT_TRUE(contains(window.reports.front(), "No se enviaron")) << window.onlyReport();
}

// The link.

TEST_F(Handlers, LinkColourFollowsThePointerAndNeverReturnsToTheDefault) {
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Default);
    terminal->link.pointerOverWindow();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Blue) << "even if the link was never touched";
    terminal->link.pointerOverLink();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Red);
    terminal->link.pointerOverWindow();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Blue);
}

TEST_F(Handlers, ClickOnTheLinkOpensTheHomePageOwnedByTheWindowInEitherState) {
    terminal->link.click();
    connectOn(2);
    terminal->link.click();
    ASSERT_EQ(window.pages.size(), 2u);
    for (const auto& page : window.pages) {
        EXPECT_EQ(page.url, std::string("http://") + terminal::kHomePage);
        EXPECT_EQ(page.owner, window.handle);
    }
    EXPECT_TRUE(window.connected()) << "the line is untouched";
}

// Counts in messages, as Spanish writes them.

TEST(SpanishCount, GroupsEveryThreeDigitsFromFiveUp) {
    const std::pair<std::size_t, std::u16string> cases[] = {
        {0, u"0"},
        {1, u"1"},
        {999, u"999"},
        {1024, u"1024"},
        {9999, u"9999"},
        {10000, u"10.000"},
        {184640, u"184.640"},
        {1033216, u"1.033.216"},
        {1048576, u"1.048.576"},
        {1000000000, u"1.000.000.000"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(terminal::spanishCount(count), text) << count;
    }
}

}  // namespace
