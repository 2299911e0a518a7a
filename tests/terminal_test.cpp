// The window's behaviour without the window: the terminal driven through a fake window, with
// pseudo-terminals standing in for COM1..COM6. Ticks are delivered by the test, and the line's
// wake-ups by the fake watcher between them, as the window's event loop would deliver them.
#include "terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "behaviour_rows.h"
#include "fake_window.h"
#include "flood.h"
#include "home_page.h"
#include "messages.h"
#include "pty_pair.h"
#include "serial_port.h"
#include "shown_pieces.h"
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

    // COM1 through a link, as a USB adapter's stable name is, so that a replug can point it at
    // a new pty.
    std::string linkPath() const { return (dir / "ttyUSB0").string(); }
    void useLinkForComOne() {
        fs::create_symlink(device(1).slavePath(), linkPath());
        make([&](serial::PortTable& table) { table[0] = linkPath(); });
    }
    void replug() {
        devices[0] = std::make_unique<PtyPair>();
        fs::remove(linkPath());
        fs::create_symlink(device(1).slavePath(), linkPath());
    }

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

    bool holds(int port) { return testing_support::processHolds(device(port).slavePath()); }

public:
    void choose(int port) { window.entry = port - 1; }
    void click() { terminal->connectClicked(); }
    void connectOn(int port) {
        choose(port);
        click();
        ASSERT_TRUE(window.connected()) << window.onlyReport();
    }
    void send(const std::u16string& text) {
        window.sendBox = text;
        terminal->sendClicked();
    }
    // One turn of the event loop before the tick: the line's wake-ups, then Timer1.
    void tick() {
        serviceLine();
        terminal->timerTicked();
    }

    // What the event loop does between ticks: the port hears from its reader and writes on.
    void serviceLine(std::chrono::milliseconds wait = 0ms) {
        while (window.watcher.run(wait) > 0) {
            wait = 0ms;
        }
    }

    // Ticks, with writes serviced, until `done` or `limit` passed.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            serviceLine(2ms);
            tick();
        }
        return true;
    }

    // Connected on COM1 with a first read shown, and a stream of `size` printable bytes made:
    // where a count of the memory a stream leaves behind starts.
    struct MemoryCountStart {
        std::string stream;
        long resident = 0;
    };
    MemoryCountStart connectedBeforeAStream(std::size_t size) {
        connectOn(1);
        device(1).write("antes");
        EXPECT_TRUE(runUntil([&] { return window.received == u"antes"; }));
        tick();
        MemoryCountStart start;
        start.stream = testing_support::Flood(testing_support::Flood::Bytes::Printable).next(size);
        start.resident = testing_support::residentKilobytes();
        return start;
    }

    // Resident memory back within 512 KB of `before`, in KB; not asked under AddressSanitizer,
    // which keeps freed memory in quarantine on purpose, nor under ThreadSanitizer, whose
    // allocator keeps its own.
    static void expectMemoryBackTo(long before) {
        const long growth = testing_support::residentKilobytes() - before;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        (void)growth;
#else
        EXPECT_LT(growth, 512) << "resident memory grew by " << growth << " KB";
#endif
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
    EXPECT_FALSE(holds(3));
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
    EXPECT_FALSE(holds(1));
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
         auto watcher = std::make_shared<testing_support::FakeWatcher>();
         auto holder = std::make_shared<serial::SerialPort>(
             serial::PortTable{test.device(2).slavePath()}, *watcher);
         if (!holder->open().ok()) {
             ADD_FAILURE() << "the holder could not open the line";
         }
         return [holder, watcher] { holder->close(); };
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
    {"OtherWithTheSystemsReasonInSpanish",
     1,
     placed([](const TempDir&) { return "/dev/" + std::string(5000, 'x'); }, 1),
     {"COM1", "No se puede abrir", "el nombre del archivo es demasiado largo"}},
    {"SymlinkLoop",
     1,
     placed(
         [](const TempDir& dir) {
             fs::create_symlink(dir / "ttyUSB0", dir / "ttyUSB0");
             return (dir / "ttyUSB0").string();
         },
         1),
     {"@path", "hay demasiados niveles de enlaces simbólicos"}},
};

TEST_P(OpenFailures, KeepTheDisconnectedLookAndReportOnce) {
    const OpenFailure& failure = GetParam();
    if (std::string(failure.name) == "ExclusiveByAnotherProcess" && ::geteuid() == 0 &&
        !testing_support::kernelAnswersExclusiveQuery()) {
        GTEST_SKIP() << "the kernel does not answer TIOCGEXCL here (qemu-user), so root cannot see "
                        "a line held exclusive";
    }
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

// A port field that names no entry: nothing opens, and the message says what was typed.
TEST_F(Handlers, APortFieldNamingNoEntryOpensNothingAndSaysWhatWasTyped) {
    window.portField = u"COM7";
    click();
    EXPECT_TRUE(window.disconnected());
    EXPECT_EQ(window.onlyReport(), utf8(terminal::noEntryMessage(u"COM7")));
    for (int port = 1; port <= 6; ++port) {
        EXPECT_FALSE(holds(port));
    }
}

// Sending and receiving.

TEST_F(Handlers, Utf8GoesOutAsTyped) {
    connectOn(1);
    send(u"ñandú 25°C € 𝄞");
    const std::string expected =
        "\xC3\xB1"
        "and\xC3\xBA 25\xC2\xB0"
        "C \xE2\x82\xAC \xF0\x9D\x84\x9E";
    EXPECT_EQ(readFromDevice(1, expected.size()), expected);
}

// What a tick read reaches the window: its text, and the bytes that text came from.
TEST_F(Handlers, ATicksTextAndItsBytesReachTheWindow) {
    connectOn(1);
    device(1).write("se\xC3\xB1or \xE2\x82\xAC\r\n");
    ASSERT_TRUE(runUntil([&] { return window.received == u"señor €\r\n"; }))
        << utf8(window.received);
    EXPECT_EQ(window.receivedBytes, "se\xC3\xB1or \xE2\x82\xAC\r\n");
}

TEST_F(Handlers, ALargeSendIsWrittenWholeAsTheLineTakesIt) {
    connectOn(1);
    std::u16string text;
    for (int i = 0; text.size() < 256 * 1024; ++i) {
        const std::string number = std::to_string(i) + ' ';
        text.append(number.begin(), number.end());
    }
    send(text);
    EXPECT_GT(terminal->waitingToBeSent(), 0u) << "the device is not reading yet";
    EXPECT_TRUE(window.watcher.watching(serial::Watcher::Wait::Writable))
        << "the line waits to take more";
    EXPECT_EQ(readFromDevice(1, text.size()), utf8(text));
    EXPECT_EQ(terminal->waitingToBeSent(), 0u);
    EXPECT_FALSE(window.watcher.watching(serial::Watcher::Wait::Writable))
        << "nothing left to wake up for";
}

TEST_F(Handlers, AShortSendRightBeforeDisconnectArrivesWhole) {
    connectOn(1);
    send(u"hola mundo");
    click();
    EXPECT_TRUE(window.disconnected());
    EXPECT_EQ(device(1).read(10), "hola mundo");
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(Handlers, AFloodingDeviceLosesNothingAndEveryPollReturns) {
    connectOn(1);
    std::atomic<bool> stop = false;
    const std::string stream =
        testing_support::Flood(testing_support::Flood::Bytes::Printable).next(64 << 20);
    std::atomic<std::size_t> writtenSize = 0;
    std::thread writer([&] {
        const auto end = std::chrono::steady_clock::now() + 2s;
        for (std::size_t at = 0; at < stream.size() && std::chrono::steady_clock::now() < end;
             at += 4096) {
            device(1).write(stream.substr(at, 4096));
            writtenSize = at + 4096;
        }
        stop = true;
    });
    testing_support::ShownPieces pieces(stream);
    bool eachTextEndsItsBytes = true;
    int ticks = 0;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    auto allShown = [&] {
        return stop && pieces.reachedEnd(std::min<std::size_t>(writtenSize, stream.size()));
    };
    while (!allShown() && std::chrono::steady_clock::now() < deadline) {
        const auto next = std::chrono::steady_clock::now() + 60ms;
        while (std::chrono::steady_clock::now() < next) {
            serviceLine(5ms);  // the port reads between ticks, as in the window
        }
        const int shownBefore = window.receivedUpdates;
        tick();
        if (window.receivedUpdates != shownBefore) {
            pieces.add(window.receivedBytes);
            // Printable bytes are their own text: the box is given the end of each read.
            const std::string text = utf8(window.received);
            eachTextEndsItsBytes &=
                text.size() == std::min(window.receivedBytes.size(), terminal::kShownOfARead) &&
                window.receivedBytes.ends_with(text);
        }
        ++ticks;
    }
    writer.join();
    EXPECT_TRUE(allShown()) << "every tick's bytes in order, up to the last one written";
    EXPECT_TRUE(eachTextEndsItsBytes);
    EXPECT_GE(ticks, 5) << "the polls went on while the device flooded the line";
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(Handlers, AQuietTickAfterAStreamGivesItsMemoryBack) {
    if (testing_support::runsUnderEmulation()) {
        GTEST_SKIP() << "under an emulator the resident memory counts its translated code too";
    }
    const auto [stream, residentBefore] = connectedBeforeAStream(8 << 20);
    std::thread writer([&] {
        for (std::size_t at = 0; at < stream.size(); at += 64 * 1024) {
            device(1).write(stream.substr(at, 64 * 1024));
        }
    });
    testing_support::ShownPieces pieces(stream);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!pieces.reachedEnd() && std::chrono::steady_clock::now() < deadline) {
        serviceLine(60ms);  // a window behind a fast device: its buffer fills between ticks
        tick();
        pieces.add(window.receivedBytes);
        // The fake window keeps what it was shown; the real one keeps only the last text.
        std::u16string().swap(window.received);
        std::string().swap(window.receivedBytes);
        std::u16string().swap(window.everythingShown);
    }
    writer.join();
    ASSERT_TRUE(pieces.reachedEnd());
    tick();  // quiet
    expectMemoryBackTo(residentBefore);
    device(1).write("después");
    EXPECT_TRUE(runUntil([&] { return window.received == u"después"; }));
}

TEST_F(Handlers, DesconectarDuringAStreamGivesItsMemoryBack) {
    if (testing_support::runsUnderEmulation()) {
        GTEST_SKIP() << "under an emulator the resident memory counts its translated code too";
    }
    const auto [stream, residentBefore] = connectedBeforeAStream(6 << 20);
    // Half the stream taken and shown, the other half taken since the last tick.
    auto deliver = [&](std::string_view part) {
        std::atomic<bool> written = false;
        std::thread writer([&] {
            for (std::size_t at = 0; at < part.size(); at += 64 * 1024) {
                device(1).write(std::string(part.substr(at, 64 * 1024)));
            }
            written = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!written && std::chrono::steady_clock::now() < deadline) {
            serviceLine(5ms);
        }
        writer.join();
    };
    const std::string_view all(stream);
    deliver(all.substr(0, all.size() / 2));
    tick();
    EXPECT_TRUE(all.substr(0, all.size() / 2).ends_with(window.receivedBytes));
    std::u16string().swap(window.received);
    std::string().swap(window.receivedBytes);
    std::u16string().swap(window.everythingShown);
    deliver(all.substr(all.size() / 2));
    click();  // DESCONECTAR before the next tick
    ASSERT_TRUE(window.disconnected());
    expectMemoryBackTo(residentBefore);
    EXPECT_TRUE(window.reports.empty()) << window.onlyReport();
}

// A lost line.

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
    EXPECT_GT(terminal->waitingToBeSent(), 0u);
    device(1).unplug();
    ASSERT_TRUE(runUntil([&] { return window.connectCaption == u"CONECTAR"; }));
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "Se ha perdido la conexión"));
    EXPECT_TRUE(contains(window.reports.front(), "No se enviaron")) << window.onlyReport();
}

// Saving what came.

TEST(ReceivedFile, TakesAsMuchAsItsBacklogBackToBack) {
    TempDir dir;
    terminal::FileError error;
    const auto file = terminal::ReceivedFile::create(dir / "recibido.bin", error);
    ASSERT_TRUE(file) << error.systemText;
    const std::string read(terminal::kReceivedFileBacklog / 2, 'r');
    file->append(read);
    file->append(read);  // the writer may not have taken the first yet
    EXPECT_FALSE(file->failed());
    EXPECT_TRUE(file->finish().ok());
    EXPECT_EQ(fs::file_size(dir / "recibido.bin"), 2 * read.size());
}

class Saving : public Handlers {
public:
    fs::path file() const { return dir / "recibido.bin"; }
    std::string saved() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // «Guardar lo recibido…», the user choosing `path` in the dialog.
    void startSaving(const fs::path& path) {
        window.fileToSave = terminal::fromSystem(path.string());
        terminal->saveReceivedClicked();
    }
    // Ticks as the window would, every 60 ms with the line gathering between, until `done`.
    bool tickUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            const auto next = std::chrono::steady_clock::now() + 60ms;
            while (std::chrono::steady_clock::now() < next) {
                serviceLine(5ms);
            }
            tick();
        }
        return true;
    }
};

TEST_F(Saving, TheFileHoldsEveryByteOfAStreamAtFullSpeed) {
    connectOn(1);
    startSaving(file());
    ASSERT_EQ(window.saving, terminal::Saving::On) << window.onlyReport();
    EXPECT_TRUE(contains(window.savingDescription, "recibido.bin"));
    // Every byte value, NUL, CR and cut characters included, as fast as the pty takes them.
    const std::string written =
        testing_support::Flood(testing_support::Flood::Bytes::Any).next(20u << 20);
    std::thread writer([&] {
        for (std::size_t at = 0; at < written.size(); at += 64 * 1024) {
            device(1).write(written.substr(at, 64 * 1024));
        }
    });
    testing_support::ShownPieces pieces(written);
    const bool allTaken = tickUntil([&] {
        pieces.add(window.receivedBytes);
        std::string().swap(window.receivedBytes);
        std::u16string().swap(window.everythingShown);
        return pieces.reachedEnd();
    });
    writer.join();
    EXPECT_TRUE(allTaken);
    click();  // DESCONECTAR ends the saving with everything written
    EXPECT_TRUE(window.disconnected());
    EXPECT_EQ(window.saving, terminal::Saving::Unavailable);
    const std::string kept = saved();
    EXPECT_EQ(kept.size(), written.size());
    EXPECT_TRUE(kept == written) << "the file differs from what the device sent";
    EXPECT_TRUE(window.reports.empty()) << window.onlyReport();
}

TEST_F(Saving, ASlowReplyOverManyTicksIsSavedWholeWhileTheBoxShowsTheLatestTick) {
    connectOn(1);
    startSaving(file());
    const std::string reply = "ATI\r\r\nModem de prueba, serie 00012345\r\n\r\nOK\r\n";
    for (std::size_t at = 0; at < reply.size(); at += 3) {
        const std::string piece = reply.substr(at, 3);
        device(1).write(piece);
        ASSERT_TRUE(runUntil([&] { return window.receivedBytes == piece; })) << "piece at " << at;
        tick();  // and a quiet tick between pieces
    }
    EXPECT_EQ(window.receivedBytes, reply.substr((reply.size() - 1) / 3 * 3))
        << "the box shows the last tick only";
    terminal->saveReceivedClicked();  // «Dejar de guardar»
    EXPECT_EQ(window.saving, terminal::Saving::Off);
    device(1).write("despues");
    ASSERT_TRUE(runUntil([&] { return window.received == u"despues"; }));
    EXPECT_EQ(saved(), reply);
    EXPECT_TRUE(window.connected());
    EXPECT_TRUE(window.reports.empty()) << window.onlyReport();
}

// Every way the saving ends keeps what came before it, and nothing after.
struct SavingEnd {
    const char* name;
    std::function<void(Saving&)> end;
    terminal::Saving after;
    bool windowStays = true;
};

class SavingEnds : public Saving, public ::testing::WithParamInterface<SavingEnd> {};

TEST_P(SavingEnds, KeepWhatCameBefore) {
    connectOn(1);
    startSaving(file());
    device(1).write("antes");
    ASSERT_TRUE(runUntil([&] { return window.received == u"antes"; }));
    device(1).write("+");
    serviceLine(50ms);  // read by the port, not yet taken by a tick
    GetParam().end(*this);
    EXPECT_EQ(window.saving, GetParam().after);
    if (GetParam().windowStays && window.connected()) {
        device(1).write("despues");
        ASSERT_TRUE(runUntil([&] { return window.received == u"+despues"; }));
    }
    const std::string kept = saved();
    EXPECT_TRUE(kept == "antes" || kept == "antes+") << kept;
    EXPECT_EQ(kept.find("despues"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SavingEnds,
    ::testing::Values(
        SavingEnd{"DejarDeGuardar", [](Saving& t) { t.terminal->saveReceivedClicked(); },
                  terminal::Saving::Off},
        SavingEnd{"Desconectar", [](Saving& t) { t.click(); }, terminal::Saving::Unavailable},
        SavingEnd{"Unplug",
                  [](Saving& t) {
                      t.device(1).unplug();
                      ASSERT_TRUE(t.runUntil([&] { return t.window.disconnected(); }));
                  },
                  terminal::Saving::Unavailable},
        SavingEnd{"Closing", [](Saving& t) { EXPECT_TRUE(t.terminal->closeRequested()); },
                  terminal::Saving::Off, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Saving, TheLastBytesBeforeDesconectarAreKeptThoughNoTickShowedThem) {
    connectOn(1);
    startSaving(file());
    device(1).write("visto");
    ASSERT_TRUE(runUntil([&] { return window.received == u"visto"; }));
    device(1).write(" y el final");
    serviceLine(50ms);
    click();
    EXPECT_EQ(saved(), "visto y el final");
    EXPECT_EQ(window.received, u"visto") << "the box keeps the last tick's text";
}

TEST_F(Saving, ACancelledDialogOrADisconnectedWindowSavesNothing) {
    terminal->saveReceivedClicked();
    EXPECT_EQ(window.saveDialogs, 0) << "nothing to save while disconnected";
    connectOn(1);
    EXPECT_EQ(window.saving, terminal::Saving::Off);
    window.fileToSave.clear();  // the user closes the dialog
    terminal->saveReceivedClicked();
    EXPECT_EQ(window.saveDialogs, 1);
    EXPECT_EQ(window.saving, terminal::Saving::Off);
    EXPECT_TRUE(window.reports.empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Saving, AFileThatCannotBeMadeIsReportedAndNothingElseChanges) {
    connectOn(1);
    startSaving(dir / "no-existe" / "recibido.bin");
    EXPECT_EQ(window.saving, terminal::Saving::Off);
    EXPECT_EQ(window.onlyReport(), "No se puede guardar lo recibido en «" +
                                       (dir / "no-existe" / "recibido.bin").string() +
                                       "»: la carpeta no existe.");
    EXPECT_TRUE(window.connected());
    device(1).write("sigue");
    EXPECT_TRUE(runUntil([&] { return window.received == u"sigue"; }));
}

// A disk that fills: /dev/full refuses every byte, and a size limit on this process (the
// kernel's RLIMIT_FSIZE, which needs no root) stops a file part-way, as a small disk would.
struct FullDisk {
    const char* name;
    std::size_t limit;  // 0: no limit, the file is /dev/full
    const char* savedText;
};

class DiskFills : public Saving, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(DiskFills, EndsTheSavingWithTheCountSavedAndTheLineGoesOn) {
    const FullDisk& disk = GetParam();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    if (disk.limit > 0) {
        rlimit limited = before;
        limited.rlim_cur = disk.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    } else if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    connectOn(1);
    const fs::path target = disk.limit > 0 ? file() : fs::path("/dev/full");
    startSaving(target);
    ASSERT_EQ(window.saving, terminal::Saving::On) << window.onlyReport();
    testing_support::Flood flood(testing_support::Flood::Bytes::Any);
    const std::string sent = flood.next(300000);
    std::atomic<bool> written = false;
    std::thread writer([&] {
        device(1).write(sent);
        written = true;
    });
    const bool ended =
        tickUntil([&] { return written && window.saving != terminal::Saving::On; }, 10s);
    writer.join();
    if (disk.limit > 0) {
        ::setrlimit(RLIMIT_FSIZE, &before);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(window.saving, terminal::Saving::Off);
    EXPECT_TRUE(window.savingDescription.empty());
    EXPECT_EQ(window.onlyReport(),
              "Se ha dejado de guardar lo recibido en «" + target.string() +
                  "»: no queda espacio en el disco, o el archivo ha llegado al tamaño máximo que "
                  "permite el sistema. " +
                  disk.savedText + " La conexión sigue abierta.");
    if (disk.limit > 0) {
        EXPECT_TRUE(saved() == sent.substr(0, disk.limit))
            << "the file ends whole where it stopped";
    }
    EXPECT_TRUE(window.connected());
    device(1).write("sigue");
    EXPECT_TRUE(runUntil([&] { return window.received == u"sigue"; }));
    EXPECT_EQ(window.reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskFills,
                         ::testing::Values(FullDisk{"DevFull", 0, "Se guardaron 0 bytes."},
                                           FullDisk{"SizeLimit", 100000,
                                                    "Se guardaron 100.000 bytes."}),
                         [](const auto& info) { return std::string(info.param.name); });

// A long send's progress.

TEST_F(Handlers, ASendTheLineTakesWithinATickShowsNoProgress) {
    connectOn(1);
    send(u"hola");
    tick();
    tick();
    EXPECT_EQ(device(1).read(4), "hola");
    EXPECT_TRUE(window.progress.empty());
}

TEST_F(Handlers, ALongSendShowsHowMuchHasGoneUntilItIsAllOut) {
    connectOn(1);
    constexpr std::size_t kSize = 1 << 20;
    send(std::u16string(kSize, u'p'));
    std::size_t read = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            read += device(1).read(64 * 1024, 1ms).size();  // a device that reads at its pace
            return read >= kSize && !window.progress.empty() && window.progress.back().total == 0;
        },
        30s));
    ASSERT_GE(window.progress.size(), 3u);
    std::size_t before = 0;
    for (std::size_t i = 0; i + 1 < window.progress.size(); ++i) {
        const auto& shown = window.progress[i];
        EXPECT_EQ(shown.total, kSize);
        EXPECT_GE(shown.sent, before) << "never goes back";
        before = shown.sent;
        EXPECT_EQ(utf8(shown.description),
                  "Enviando: " + utf8(terminal::spanishCount(shown.sent)) + " de 1.048.576 bytes");
    }
    EXPECT_TRUE(window.progress.back().description.empty()) << "gone once all is out";
}

// The rows every window must pass, here through the fake one.

class FakeWindowDriver : public testing_support::WindowDriver {
public:
    explicit FakeWindowDriver(Handlers& fixture) : fixture_(fixture) {}

    PtyPair& device() override { return fixture_.device(1); }
    std::string devicePath() override { return fixture_.linkPath(); }
    void replug() override { fixture_.replug(); }
    void clickConnect() override { fixture_.click(); }
    void typeInSendBox(const std::u16string& text) override { fixture_.window.sendBox = text; }
    void clickSend() override { fixture_.terminal->sendClicked(); }
    void pressEnterInSendBox() override {}
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        return fixture_.runUntil(done, limit);
    }
    std::u16string connectCaption() override { return fixture_.window.connectCaption; }
    bool sendButtonShown() override { return fixture_.window.sendVisible; }
    bool polling() override { return fixture_.window.timerEnabled; }
    std::u16string sendBoxText() override { return fixture_.window.sendBox; }
    std::u16string shown() override { return fixture_.window.received; }
    std::u16string everythingShown() override { return fixture_.window.everythingShown; }
    std::vector<std::u16string> reports() override { return fixture_.window.reports; }

private:
    Handlers& fixture_;
};

class Behaviour : public Handlers,
                  public ::testing::WithParamInterface<testing_support::BehaviourRow> {};

TEST_P(Behaviour, AsTheUserSeesIt) {
    if (GetParam().keysOnly) {
        GTEST_SKIP() << "keys reach only the real window";
    }
    useLinkForComOne();
    connectOn(1);
    FakeWindowDriver driver(*this);
    testing_support::Findings found;
    GetParam().run(driver, found);
    EXPECT_EQ(found.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, Behaviour, ::testing::ValuesIn(testing_support::behaviourRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing the window.

TEST_F(Handlers, ClosingWithNothingQueuedAsksNothing) {
    connectOn(1);
    send(u"hola");
    EXPECT_TRUE(terminal->closeRequested());
    EXPECT_TRUE(window.questions.empty());
    EXPECT_EQ(device(1).read(4), "hola");
}

// Closing the window and DESCONECTAR while something sent has not gone out: the request returns
// at once, the line gets a bounded wait through the watcher while the window answers, and the
// user is asked only when the wait cannot send it all, with the exact count.
struct Ending {
    const char* name;
    bool closing;          // the window's close, or DESCONECTAR
    bool discard = false;  // the user's answer when asked
};

void PrintTo(const Ending& ending, std::ostream* os) {
    *os << ending.name;
}

class EndingWithOutput : public Handlers, public ::testing::WithParamInterface<Ending> {
public:
    bool closing() const { return GetParam().closing; }
    // The user's request; true where the window may close at once.
    bool request() {
        if (closing()) {
            return terminal->closeRequested();
        }
        click();
        return false;
    }
    std::u16string question(std::size_t unsent) const {
        return (closing() ? terminal::closeWithUnsentQuestion(unsent)
                          : terminal::disconnectWithUnsentQuestion(unsent))
            .text;
    }
    // The close went on, or the line went.
    bool ended() const { return closing() ? window.closesOnceRead : window.disconnected(); }
    bool asked() const { return !window.questions.empty(); }

    // Leaves `left` bytes in the port's queue of a line that takes nothing more: the pty's
    // buffer is filled to the last byte it takes, and the rest waits.
    void fillTheLineLeaving(std::size_t left) {
        send(std::u16string(256 * 1024, u'f'));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (terminal->waitingToBeSent() > 0 && std::chrono::steady_clock::now() < deadline) {
            device(1).read(4096, 0ms);
            serviceLine(1ms);
        }
        serviceLine(50ms);  // the pty moves what it holds on by itself for a moment
        while (terminal->waitingToBeSent() == 0 && std::chrono::steady_clock::now() < deadline) {
            send(u"y");
            serviceLine();
        }
        send(std::u16string(left - 1, u'z'));
        serviceLine(20ms);
        ASSERT_GT(terminal->waitingToBeSent(), 0u);
        ASSERT_LE(terminal->waitingToBeSent(), left);
    }
};

TEST_F(Handlers, ACloseAskedForGoesOnOnceTheLostLinesMessageIsRead) {
    connectOn(1);
    send(std::u16string(512 * 1024, u'u'));
    window.whileAsking = [&] {
        device(1).unplug();
        ASSERT_TRUE(runUntil([&] { return window.disconnected(); }));
    };
    EXPECT_FALSE(terminal->closeRequested());
    ASSERT_TRUE(runUntil([&] { return !window.questions.empty(); }));
    EXPECT_TRUE(window.closesOnceRead) << "the message is read before the window goes";
    EXPECT_TRUE(contains(window.reports.at(0), "Se ha perdido la conexión")) << window.onlyReport();
    EXPECT_TRUE(terminal->closeRequested()) << "and then it goes without another question";
    EXPECT_EQ(window.questions.size(), 1u);
}

// Each request, with each answer: a line that takes nothing more is asked about at once, and
// «Seguir enviando» sends every byte on, while discarding throws away exactly what the question
// said.
class AnsweredEnding : public EndingWithOutput {};

TEST_P(AnsweredEnding, AsksAtOnceWhenTheLineTakesNothingAndHonoursTheAnswer) {
    const bool discard = GetParam().discard;
    connectOn(1);
    const std::string text(512 * 1024, 'k');
    send(terminal::fromSystem(text));
    window.answerProceed = discard;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request());
    // Half the wait's bound tells "asked at the first look" from "asked after the wait", so it
    // holds on a loaded machine too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, serial::kCloseDrainLimit / 2)
        << "the window is not held up";
    EXPECT_FALSE(asked()) << "the question comes from the event loop";
    ASSERT_TRUE(runUntil([&] { return asked(); }));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_LT(window.answeredAt - start, serial::kCloseDrainLimit / 2)
        << "the line's pace showed at once that the wait could not send it";
    ASSERT_EQ(window.questions.size(), 1u);
    EXPECT_TRUE(window.reports.empty()) << "the user chose it: nothing to report";
    if (!discard) {
        EXPECT_TRUE(window.connected());
        EXPECT_FALSE(window.closesOnceRead);
        EXPECT_EQ(readFromDevice(1, text.size()), text) << "every byte still goes out";
        EXPECT_EQ(request(), closing()) << "nothing waits now: no question";
        EXPECT_EQ(window.questions.size(), 1u);
        EXPECT_TRUE(closing() || window.disconnected());
        return;
    }
    EXPECT_TRUE(ended());
    EXPECT_TRUE(window.disconnected());
    EXPECT_FALSE(holds(1));
    EXPECT_LT(answered - window.answeredAt, serial::kCloseDrainLimit / 2)
        << "no second wait after the answer";
    const std::size_t arrived = device(1).readAvailable(50ms).size();
    EXPECT_EQ(utf8(window.questions.front()), utf8(question(text.size() - arrived)))
        << "the count is what the device never got";
    if (closing()) {
        EXPECT_TRUE(terminal->closeRequested()) << "the window's own close goes through";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AnsweredEnding,
                         ::testing::Values(Ending{"ClosingKeepsSending", true, false},
                                           Ending{"ClosingDiscards", true, true},
                                           Ending{"DisconnectingKeepsSending", false, false},
                                           Ending{"DisconnectingDiscards", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user takes a while to answer, and the device reads all the while: the line holds what
// waits, so discarding still throws away exactly the count the question gave.
TEST_P(EndingWithOutput, TheCountStaysTrueWhileTheUserDecides) {
    connectOn(1);
    const std::size_t size = 512 * 1024;
    send(std::u16string(size, u'h'));
    window.answerProceed = true;
    std::size_t arrived = 0;
    window.whileAsking = [&] {
        const auto until = std::chrono::steady_clock::now() + 200ms;
        while (std::chrono::steady_clock::now() < until) {
            arrived += device(1).read(64 * 1024, 0ms).size();
            serviceLine(5ms);
            terminal->timerTicked();
        }
    };
    EXPECT_FALSE(request());
    ASSERT_TRUE(runUntil([&] { return asked(); }));
    EXPECT_TRUE(window.disconnected());
    arrived += device(1).readAvailable(50ms).size();
    EXPECT_EQ(utf8(window.questions.front()), utf8(question(size - arrived)))
        << "the count is what the device never got";
}

TEST_P(EndingWithOutput, AfterKeepingTheNextRequestAsksAgainUntilItAllWent) {
    connectOn(1);
    const std::string text(512 * 1024, 'a');
    send(terminal::fromSystem(text));
    window.answerProceed = false;
    EXPECT_FALSE(request());
    ASSERT_TRUE(runUntil([&] { return window.questions.size() == 1; }));
    std::string arrived = device(1).readAvailable(20ms);
    EXPECT_FALSE(request());
    ASSERT_TRUE(runUntil([&] { return window.questions.size() == 2; }))
        << "what still waits is not let go without a word";
    EXPECT_TRUE(window.connected());
    arrived += readFromDevice(1, text.size() - arrived.size());
    EXPECT_TRUE(arrived == text) << arrived.size() << " of " << text.size();
    EXPECT_EQ(request(), closing());
    EXPECT_EQ(window.questions.size(), 2u);
}

TEST_P(EndingWithOutput, TheWindowAnswersWhileTheLineGetsItsWait) {
    connectOn(1);
    // Less than a second of the line: worth the wait, though this device takes nothing more.
    fillTheLineLeaving(700);
    const std::size_t waiting = terminal->waitingToBeSent();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request());
    EXPECT_LT(std::chrono::steady_clock::now() - start, serial::kCloseDrainLimit / 2);
    device(1).write("hola");
    ASSERT_TRUE(runUntil([&] { return asked(); }));
    // It waits while the line, at its speed, could still send the rest in the bound.
    const auto lineTime = std::chrono::milliseconds(waiting * 1000 / serial::kLineBytesPerSecond);
    EXPECT_GE(window.answeredAt - start, serial::kCloseDrainLimit - lineTime - 1ms)
        << "it had its wait";
    EXPECT_EQ(window.received, u"hola") << "the poll went on meanwhile";
    EXPECT_EQ(utf8(window.questions.front()), utf8(question(waiting)));
    EXPECT_TRUE(window.connected());
    EXPECT_FALSE(ended());
}

TEST_P(EndingWithOutput, GoesOnByItselfOnceTheWaitSentItAll) {
    connectOn(1);
    fillTheLineLeaving(700);
    const std::size_t waiting = terminal->waitingToBeSent();
    EXPECT_FALSE(request());
    std::string arrived;
    ASSERT_TRUE(runUntil([&] {
        arrived += device(1).read(1024, 0ms);
        return ended();
    }));
    EXPECT_FALSE(asked());
    EXPECT_TRUE(window.reports.empty());
    arrived += device(1).readAvailable(50ms);
    EXPECT_GE(arrived.size(), waiting) << "the rest went out before the line did";
    if (closing()) {
        EXPECT_TRUE(window.closesOnceRead);
        EXPECT_TRUE(terminal->closeRequested()) << "the window's own close goes through";
    }
}

TEST_P(EndingWithOutput, ALineLostDuringTheWaitIsReportedOnceWithItsCount) {
    connectOn(1);
    send(std::u16string(512 * 1024, u'l'));
    EXPECT_FALSE(request());
    device(1).unplug();
    ASSERT_TRUE(runUntil([&] { return !window.reports.empty(); }));
    for (int turn = 0; turn < 5; ++turn) {
        serviceLine(serial::kSendCheckInterval);
    }
    EXPECT_TRUE(window.disconnected());
    EXPECT_FALSE(asked()) << "a lost line is no question";
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports.front(), "No se enviaron")) << window.onlyReport();
    EXPECT_EQ(window.closesOnceRead, closing()) << "a close goes on once the loss is read";
    EXPECT_TRUE(terminal->closeRequested());
}

INSTANTIATE_TEST_SUITE_P(Requests, EndingWithOutput,
                         ::testing::Values(Ending{"Closing", true}, Ending{"Disconnecting", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handlers, WhatIsSentAfterAWaitLetTheCloseGoOnIsAskedAbout) {
    connectOn(1);
    const std::size_t size = 512 * 1024;
    send(std::u16string(size, u'w'));
    EXPECT_FALSE(terminal->closeRequested());
    std::size_t arrived = 0;
    ASSERT_TRUE(runUntil([&] {
        arrived += device(1).read(size, 0ms).size();
        return window.closesOnceRead;
    }));
    device(1).read(size - arrived, 1s);
    // A message on screen holds the close back; meanwhile the user sends more.
    send(std::u16string(size, u'm'));
    EXPECT_FALSE(terminal->closeRequested()) << "what waits now is not let go without a word";
    ASSERT_TRUE(runUntil([&] { return !window.questions.empty(); }));
    EXPECT_TRUE(window.connected());
}

TEST_F(Handlers, ClosingDuringADisconnectsWaitClosesWhenItEnds) {
    connectOn(1);
    send(std::u16string(512 * 1024, u'c'));
    window.answerProceed = true;
    click();
    EXPECT_FALSE(terminal->closeRequested());
    ASSERT_TRUE(runUntil([&] { return !window.questions.empty(); }));
    EXPECT_TRUE(contains(window.questions.front(), "Si cierra la ventana ahora"))
        << utf8(window.questions.front());
    EXPECT_TRUE(window.closesOnceRead);
    EXPECT_TRUE(window.disconnected());
}

// The link.

TEST_F(Handlers, LinkColourFollowsThePointerAndNeverReturnsToTheDefault) {
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Default);
    terminal->pointerOverWindow();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Blue) << "even if the link was never touched";
    terminal->pointerOverLink();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Red);
    terminal->pointerOverWindow();
    EXPECT_EQ(window.linkColour, FakeWindow::Colour::Blue);
}

TEST_F(Handlers, ClickOnTheLinkOpensTheHomePageOwnedByTheWindowInEitherState) {
    terminal->linkClicked();
    connectOn(2);
    terminal->linkClicked();
    ASSERT_EQ(window.pages.size(), 2u);
    for (const auto& page : window.pages) {
        EXPECT_EQ(page.url, std::string("http://") + terminal::kHomePage);
        EXPECT_EQ(page.owner, window.handle);
    }
    EXPECT_TRUE(window.connected()) << "the line is untouched";
}

}  // namespace
