// The serial component against pseudo-terminal pairs; no real port is ever opened here.
#include "serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "empty_uart_slot.h"
#include "expect_ok.h"
#include "fake_watcher.h"
#include "flood.h"
#include "line_holders.h"
#include "output_queue.h"
#include "pty_pair.h"
#include "temp_dir.h"

namespace {

using testing_support::pidOfAFinishedProcess;
using testing_support::Sleeper;
using testing_support::waitForItsName;

using serial::SerialPort;
using serial::Status;
using testing_support::FakeWatcher;
using testing_support::holdInAnotherProcess;
using testing_support::ProcessOnLine;
using testing_support::PtyPair;
using testing_support::TempDir;
namespace fs = std::filesystem;

serial::PortTable tableWith(const std::string& com1) {
    return {com1,
            "/nonexistent/com2",
            "/nonexistent/com3",
            "/nonexistent/com4",
            "/nonexistent/com5",
            "/nonexistent/com6"};
}

// Runs the watcher as the window's event loop would and takes input() as its timer does, until
// `count` bytes came or time runs out.
std::string receive(FakeWatcher& watcher, SerialPort& port, std::size_t count) {
    std::string all;
    watcher.runUntil(
        [&] {
            std::string part;
            EXPECT_OK(port.input(part));
            all += part;
            return all.size() >= count;
        },
        std::chrono::seconds(3));
    return all;
}

// Whether the port has a line open, as its callers see it: a closed port answers NotOpen, and
// asking an open one to send nothing changes nothing.
bool isOpen(SerialPort& port) {
    return port.output({}).status != Status::NotOpen;
}

TEST(SerialPort, StartsOnPortOneClosed) {
    FakeWatcher watcher;
    SerialPort port(tableWith("/nonexistent"), watcher);
    EXPECT_EQ(port.commPort(), 1);
    EXPECT_FALSE(isOpen(port));
    EXPECT_FALSE(watcher.watching());
}

TEST(SerialPort, MapsPortNumbersToTheTable) {
    FakeWatcher watcher;
    SerialPort port(serial::PortTable{"/a", "/b", "/c", "/d", "/e", "/f"}, watcher);
    for (const auto& [number, path] : {std::pair<std::int16_t, const char*>{3, "/c"},
                                       {6, "/f"},
                                       {1, "/a"},
                                       {0, ""},
                                       {7, ""},
                                       {-1, ""}}) {
        port.setCommPort(number);
        EXPECT_EQ(port.devicePath(), path) << "port " << number;
    }
}

TEST(SerialPort, BuiltInTableListsOnboardPortsFirst) {
    const serial::PortTable expected{"/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyUSB0",
                                     "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1"};
    EXPECT_EQ(serial::builtInPortTable(), expected);
}

TEST(SerialPort, OpensRaw9600EightNoneOneAsSeenFromTheDevice) {
    PtyPair device;
    // Leave the line in a cooked, faster state first, as another program might.
    termios before{};
    ASSERT_EQ(::tcgetattr(device.master(), &before), 0);
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= IXON | ICRNL;
    before.c_cflag |= PARENB | CSTOPB;
    cfsetispeed(&before, B115200);
    cfsetospeed(&before, B115200);
    ASSERT_EQ(::tcsetattr(device.master(), TCSANOW, &before), 0);

    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());

    termios line{};  // on Linux the master reports the slave's settings
    ASSERT_EQ(::tcgetattr(device.master(), &line), 0);
    EXPECT_EQ(cfgetispeed(&line), B9600);
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(line.c_cflag & PARENB);
    EXPECT_FALSE(line.c_cflag & CSTOPB);
    EXPECT_FALSE(line.c_cflag & CRTSCTS);
    EXPECT_TRUE(line.c_cflag & CLOCAL);
    EXPECT_TRUE(line.c_cflag & CREAD);
    EXPECT_FALSE(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL));
    EXPECT_FALSE(line.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(line.c_oflag & OPOST);
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);

    ASSERT_FALSE(port.setPortOpen(false));
    termios after{};
    ASSERT_EQ(::tcgetattr(device.master(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B115200) << "the line's earlier settings come back on close";
    EXPECT_TRUE(after.c_lflag & ICANON);
}

TEST(SerialPort, PassesBytesBothWaysUnchanged) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());

    const std::string out = std::string("hola\r\n\0\xff\x7f", 9);
    ASSERT_OK(port.output(out));
    EXPECT_EQ(device.read(out.size()), out);

    const std::string in = std::string("abc\n\r\0\x80\xf1", 8);
    device.write(in);
    EXPECT_EQ(receive(watcher, port, in.size()), in);
}

TEST(SerialPort, InputReturnsEmptyAtOnceWhenNothingCame) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    std::string received = "left over";
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "");
}

TEST(SerialPort, OpeningTwiceAndClosingTwiceAreHarmless) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    EXPECT_FALSE(port.setPortOpen(false));
    ASSERT_TRUE(port.open().ok());
    device.write("uno");
    ASSERT_GT(watcher.run(std::chrono::seconds(2)), 0) << "the port gathered what came";
    EXPECT_TRUE(port.open().ok());
    std::string received;
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "uno") << "and what it had gathered stayed with it";
    EXPECT_FALSE(port.setPortOpen(false));
    EXPECT_FALSE(port.setPortOpen(false));
    EXPECT_FALSE(isOpen(port));
}

TEST(SerialPort, ClosingHangsUpTheDeviceSide) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    EXPECT_FALSE(device.sawHangUp(std::chrono::milliseconds(100)));
    ASSERT_FALSE(port.setPortOpen(false));
    EXPECT_TRUE(device.sawHangUp());
}

TEST(SerialPort, ASecondComponentCannotShareTheLine) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort first(tableWith(device.slavePath()), watcher);
    SerialPort second(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(first.open().ok());
    EXPECT_EQ(second.setPortOpen(true).status, Status::Busy);
    EXPECT_FALSE(isOpen(second));
    ASSERT_FALSE(first.setPortOpen(false));
    EXPECT_TRUE(second.open().ok()) << "the claim goes with the close";
}

struct HolderCase {
    const char* name;
    bool flock;
    bool exclusive;
};

void PrintTo(const HolderCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldByAnotherProgram : public ::testing::TestWithParam<HolderCase> {};

TEST_P(HeldByAnotherProgram, IsReportedAsBusyUntilReleased) {
    if (GetParam().exclusive && !GetParam().flock && ::geteuid() == 0 &&
        !testing_support::kernelAnswersExclusiveQuery()) {
        GTEST_SKIP() << "the kernel does not answer TIOCGEXCL here (qemu-user), so root cannot see "
                        "a line held exclusive";
    }
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    auto release = holdInAnotherProcess(device.slavePath(), GetParam().flock, GetParam().exclusive);
    EXPECT_EQ(port.setPortOpen(true).status, Status::Busy);
    EXPECT_FALSE(isOpen(port));
    release();
    EXPECT_TRUE(port.open().ok());
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldByAnotherProgram,
                         ::testing::Values(HolderCase{"FlockOnly", true, false},
                                           HolderCase{"ExclusiveModeOnly", false, true},
                                           HolderCase{"FlockAndExclusiveMode", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPort, AnotherProgramCannotClaimOurLine) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    const int other = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {  // root passes TIOCEXCL; the lock still says no
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
}

TEST(SerialPort, AChildProcessDoesNotInheritTheLine) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    FILE* child = ::popen("for f in /proc/self/fd/*; do readlink \"$f\"; done", "r");
    ASSERT_NE(child, nullptr);
    std::string links;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child)) {
        links += buffer;
    }
    ::pclose(child);
    EXPECT_NE(links, "");
    EXPECT_EQ(links.find(device.slavePath()), std::string::npos) << links;
}

struct OpenFailureCase {
    const char* name;
    std::function<std::string(const TempDir&)> makePath;  // empty path: use the port number
    std::int16_t number;
    Status expected;
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, IsReportedAsItsKindAndLeavesThePortClosed) {
    TempDir dir;
    const std::string path = GetParam().makePath(dir);
    FakeWatcher watcher;
    SerialPort port(tableWith(path), watcher);
    port.setCommPort(GetParam().number);
    const serial::Error error = port.setPortOpen(true);
    EXPECT_EQ(error.status, GetParam().expected) << error.systemText;
    EXPECT_FALSE(isOpen(port));
    EXPECT_FALSE(watcher.watching());
}

const OpenFailureCase kOpenFailures[] = {
    {"NoEntryChosen", [](const TempDir&) { return "/dev/null"; }, 0, Status::InvalidPortNumber},
    {"NumberAboveSix", [](const TempDir&) { return "/dev/null"; }, 7, Status::InvalidPortNumber},
    {"NegativeNumber", [](const TempDir&) { return "/dev/null"; }, -1, Status::InvalidPortNumber},
    {"MissingDevice", [](const TempDir& d) { return (d / "ttyUSB9").string(); }, 1,
     Status::NoSuchPort},
    {"DanglingSymlink",
     [](const TempDir& d) {
         fs::create_symlink(d / "gone", d / "link");
         return (d / "link").string();
     },
     1, Status::NoSuchPort},
    {"Directory", [](const TempDir& d) { return d.path().string(); }, 1, Status::NotASerialPort},
    {"RegularFile",
     [](const TempDir& d) {
         std::FILE* f = std::fopen((d / "file").c_str(), "w");
         std::fclose(f);
         return (d / "file").string();
     },
     1, Status::NotASerialPort},
    {"Fifo",
     [](const TempDir& d) {
         ::mkfifo((d / "fifo").c_str(), 0600);
         return (d / "fifo").string();
     },
     1, Status::NotASerialPort},
    {"CharacterDeviceThatIsNoTerminal", [](const TempDir&) { return "/dev/null"; }, 1,
     Status::NotASerialPort},
};

INSTANTIATE_TEST_SUITE_P(Kinds, OpenFailure, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Which nodes are UART slots with no chip, from what the kernel's drivers answer: TIOCGSERIAL
// and sysfs as Debian's 6.1 kernel gives them for each driver.
struct NodeCase {
    const char* name;
    const char* answer;  // the driver's whole TIOCGSERIAL answer, for the reader
    bool answersSerialInfo;
    int uartType;
    unsigned major;
    unsigned minor;
    enum class Sysfs { UartPort, OtherTty, Absent } sysfs;
    bool emptySlot;
};

void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.name;
}

class UartSlot : public ::testing::TestWithParam<NodeCase> {};

TEST_P(UartSlot, OnlyAnEmptyUartSlotCountsAsMissing) {
    const NodeCase& row = GetParam();
    TempDir sysfs;
    const fs::path node =
        sysfs / ("dev/char/" + std::to_string(row.major) + ":" + std::to_string(row.minor));
    if (row.sysfs != NodeCase::Sysfs::Absent) {
        fs::create_directories(node);
        std::ofstream(node / "dev") << row.major << ":" << row.minor << "\n";
    }
    if (row.sysfs == NodeCase::Sysfs::UartPort) {
        std::ofstream(node / "uartclk") << "1843200\n";
        std::ofstream(node / "type") << row.uartType << "\n";
    }
    serial::NodeFacts facts;
    facts.answersSerialInfo = row.answersSerialInfo;
    facts.uartType = row.uartType;
    facts.major = row.major;
    facts.minor = row.minor;
    facts.uartCore = serial::uartCoreServes(sysfs.path(), row.major, row.minor);
    EXPECT_EQ(serial::isEmptyUartSlot(facts), row.emptySlot) << row.answer;
}

using Sysfs = NodeCase::Sysfs;
const NodeCase kNodes[] = {
    {"FtdiAdapterOnUsbserial", "type 0, port 0, irq 0, baud_base 24000000", true, 0, 188, 0,
     Sysfs::OtherTty, false},
    {"BoardOnCdcAcm", "type 0, port 0, irq 0, baud_base 0", true, 0, 166, 0, Sysfs::OtherTty,
     false},
    {"Uart16550", "type 4 (16550A), port 0x3f8, irq 4, baud_base 115200", true, 4, 4, 64,
     Sysfs::UartPort, false},
    {"EmptyLegacySlot", "type 0, port 0x2f8, irq 3, baud_base 115200", true, 0, 4, 65,
     Sysfs::UartPort, true},
    {"EmptyRuntimeSlot", "type 0, port 0, irq 0, baud_base 0", true, 0, 4, 68, Sysfs::UartPort,
     true},
    {"Pty", "no answer: ENOTTY", false, 0, 136, 3, Sysfs::Absent, false},
    {"EmptySlotWithoutSysfs", "type 0, port 0x2f8, irq 3, baud_base 115200", true, 0, 4, 65,
     Sysfs::Absent, true},
    {"UsbAdapterWithoutSysfs", "type 0, port 0, irq 0, baud_base 24000000", true, 0, 188, 0,
     Sysfs::Absent, false},
    {"BoardWithoutSysfs", "type 0, port 0, irq 0, baud_base 0", true, 0, 166, 0, Sysfs::Absent,
     false},
};

INSTANTIATE_TEST_SUITE_P(Drivers, UartSlot, ::testing::ValuesIn(kNodes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPort, PermissionDeniedIsItsOwnKind) {
    PtyPair device;
    ASSERT_EQ(::chmod(device.slavePath().c_str(), 0600), 0);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(device.slavePath().c_str(), 0), 0);
        FakeWatcher watcher;
        SerialPort port(tableWith(device.slavePath()), watcher);
        EXPECT_EQ(port.setPortOpen(true).status, Status::PermissionDenied);
        return;
    }
    // Root opens anything, so ask as an ordinary user in a child process.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        FakeWatcher watcher;
        SerialPort port(tableWith(device.slavePath()), watcher);
        ::_exit(static_cast<int>(port.setPortOpen(true).status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Status::PermissionDenied));
}

TEST(SerialPort, SettingsTheDriverDoesNotKeepFailTheOpenAndRestoreTheLine) {
    PtyPair device;
    termios before{};
    ASSERT_EQ(::tcgetattr(device.master(), &before), 0);
    cfsetospeed(&before, B115200);
    cfsetispeed(&before, B115200);
    ASSERT_EQ(::tcsetattr(device.master(), TCSANOW, &before), 0);
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    port.setSettingsCheck([] { return false; });
    const int descriptors = testing_support::openDescriptorCount();
    EXPECT_EQ(port.setPortOpen(true).status, Status::SettingsRefused);
    EXPECT_FALSE(isOpen(port));
    EXPECT_EQ(testing_support::openDescriptorCount(), descriptors);
    termios after{};
    ASSERT_EQ(::tcgetattr(device.master(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B115200);
    port.setSettingsCheck(nullptr);
    EXPECT_TRUE(port.open().ok()) << "the exclusive claim went with the failed open";
}

TEST(SerialPort, ThousandOpenCloseCyclesLeaveNoDescriptorBehind) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    const int before = testing_support::openDescriptorCount();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_TRUE(port.open().ok()) << "cycle " << cycle;
        ASSERT_FALSE(port.setPortOpen(false));
    }
    EXPECT_EQ(testing_support::openDescriptorCount(), before);
}

TEST(SerialPort, FailedOpensLeaveNoDescriptorBehind) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort holder(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(holder.open().ok());
    SerialPort port(tableWith(device.slavePath()), watcher);
    const int before = testing_support::openDescriptorCount();
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_EQ(port.setPortOpen(true).status, Status::Busy);
    }
    SerialPort notATerminal(tableWith("/dev/null"), watcher);
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_EQ(notATerminal.setPortOpen(true).status, Status::NotASerialPort);
    }
    EXPECT_EQ(testing_support::openDescriptorCount(), before);
}

// A device that talks as soon as the line comes up (a modem's banner, a board that prints on
// DTR): nothing it said before the first poll is thrown away.
TEST(SerialPort, WhatTheDeviceSaysAsTheLineOpensIsKept) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    device.write("LISTO\r\n");
    ASSERT_TRUE(port.open().ok());
    device.write("OK\r\n");
    EXPECT_EQ(receive(watcher, port, 11), "LISTO\r\nOK\r\n");
}

TEST(SerialPort, AClosedPortAnswersNotOpenToEveryCall) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    std::string received = "stale";
    EXPECT_EQ(port.output("x").status, Status::NotOpen);
    EXPECT_EQ(port.input(received).status, Status::NotOpen);
    EXPECT_EQ(received, "");
    EXPECT_EQ(port.pendingOutput(), 0u);
    ASSERT_TRUE(port.open().ok());
    EXPECT_OK(port.output("x"));
    EXPECT_EQ(port.close(), 0u);
    EXPECT_EQ(port.output("y").status, Status::NotOpen) << "and again once closed";
    EXPECT_EQ(device.read(2, std::chrono::milliseconds(200)), "x");
}

using Wait = serial::Watcher::Wait;

// Runs the watcher as the window's event loop would between two polls, for up to `timeout`.
// Returns false once the port stopped its receive watch (buffer full, or a fault).
bool gatherWhenReadable(FakeWatcher& watcher, std::chrono::milliseconds timeout) {
    if (!watcher.watching(Wait::Readable)) {
        return false;
    }
    watcher.run(timeout);
    return watcher.watching(Wait::Readable);
}

TEST(SerialPortReceiveBuffer, InputReturnsWhatWasGatheredThenWhatCameAfter) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    EXPECT_TRUE(watcher.watching(Wait::Readable)) << "the port waits for bytes from the start";
    EXPECT_FALSE(watcher.watching(Wait::Writable)) << "and for the line only while it writes";
    device.write("uno ");
    ASSERT_TRUE(gatherWhenReadable(watcher, std::chrono::seconds(2)));
    device.write("dos");
    gatherWhenReadable(watcher, std::chrono::seconds(2));
    std::string received;
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "uno dos");
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "");
}

TEST(SerialPortReceiveBuffer, AQuietInputLeavesTheLineAlone) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    device.write("sin despertar");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // delivered, not gathered
    std::string received;
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "") << "only the watcher's wake-up reads the line";
    gatherWhenReadable(watcher, std::chrono::seconds(2));
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "sin despertar");
}

TEST(SerialPortReceiveBuffer, AFullBufferHoldsTheDeviceBackAndLosesNothing) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Any)
                                 .next(serial::kReceiveBufferBytes + 256 * 1024);
    std::atomic<std::size_t> written = 0;
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 4096) {
            device.write(sent.substr(at, 4096));
            written = std::min(sent.size(), at + 4096);
        }
    });
    // Gather until the buffer is full and the watch ends, as the window does between ticks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gatherWhenReadable(watcher, std::chrono::milliseconds(100)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_FALSE(watcher.watching(Wait::Readable)) << "a full buffer stops the watch";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(written, sent.size()) << "the device is held back while nobody reads";
    std::string all;
    while (all.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        std::string part;
        ASSERT_OK(port.input(part));
        all += part;
        EXPECT_TRUE(watcher.watching(Wait::Readable)) << "room again: the watch goes on";
        gatherWhenReadable(watcher, std::chrono::milliseconds(5));
    }
    writer.join();
    EXPECT_EQ(all.size(), sent.size());
    EXPECT_TRUE(all == sent) << "every byte, in order";
}

TEST(SerialPortReceiveBuffer, AStreamThatInputKeepsTakingIsNotHeldBackUntilTheLineGoesQuiet) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    std::string part;
    ASSERT_OK(port.input(part));  // a poll is running
    const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Any)
                                 .next(8 * serial::kReceiveBufferBytes);
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 64 * 1024) {
            device.write(sent.substr(at, 64 * 1024));
        }
    });
    // Polls 60 ms apart, as the window's, each taking more than the quiet bound.
    std::string all;
    std::size_t largest = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (all.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        watcher.runFor(std::chrono::milliseconds(60));
        ASSERT_OK(port.input(part));
        largest = std::max(largest, part.size());
        all += part;
    }
    writer.join();
    EXPECT_TRUE(all == sent) << "every byte, in order";
    EXPECT_GT(largest, serial::kReceiveBufferBytes) << "the polls took it as fast as it came";

    // Quiet, then nobody takes: the next stream is held back at the quiet bound again.
    ASSERT_OK(port.input(part));
    ASSERT_EQ(part, "");
    std::this_thread::sleep_for(serial::kTakenRecently + std::chrono::milliseconds(50));
    std::thread again([&] { device.write(sent.substr(0, 2 * serial::kReceiveBufferBytes)); });
    while (gatherWhenReadable(watcher, std::chrono::milliseconds(300))) {
    }
    ASSERT_OK(port.input(part));
    EXPECT_EQ(part.size(), serial::kReceiveBufferBytes) << "held back where a quiet line stops";
    while (part.size() < 2 * serial::kReceiveBufferBytes &&
           std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
        std::string more;
        gatherWhenReadable(watcher, std::chrono::milliseconds(100));
        ASSERT_OK(port.input(more));
        part += more;
    }
    again.join();
    EXPECT_TRUE(part == sent.substr(0, part.size()));
}

TEST(SerialPortReceiveBuffer, ReadsSlowToShowStayAtTheQuietBound) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    std::string part;
    ASSERT_OK(port.input(part));
    const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Any)
                                 .next(24 * serial::kReceiveBufferBytes);
    std::thread writer([&] {
        // About 50 MB/s: some 3 MB between two polls.
        for (std::size_t at = 0; at < sent.size(); at += 64 * 1024) {
            device.write(sent.substr(at, 64 * 1024));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Polls 60 ms apart whose caller takes longer than the budget over each read, letting the
    // port read the line twice meanwhile.
    std::string all;
    std::size_t largest = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int poll = 0; all.size() < sent.size() && std::chrono::steady_clock::now() < deadline;
         ++poll) {
        watcher.runFor(std::chrono::milliseconds(60));
        ASSERT_OK(port.input(part));
        if (poll >= 3) {
            largest = std::max(largest, part.size());  // after the reads that grew unchecked
        }
        all += part;
        for (int piece = 0; piece < 2; ++piece) {
            std::this_thread::sleep_for(serial::kShowingBudget);
            port.keepUp(32 * 1024);
        }
    }
    writer.join();
    EXPECT_TRUE(all == sent) << "every byte, in order";
    EXPECT_LE(largest, serial::kReceiveBufferBytes + 512 * 1024)
        << "a read the caller is slow to show gets no larger";
}

TEST(SerialPortReceiveBuffer, TheFirstQuietInputAfterAStreamGivesItsMemoryBack) {
    if (testing_support::runsUnderEmulation()) {
        GTEST_SKIP() << "under an emulator the resident memory counts its translated code too";
    }
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    std::string part;
    device.write("antes");
    gatherWhenReadable(watcher, std::chrono::seconds(2));
    ASSERT_OK(port.input(part));
    const long residentBefore = testing_support::residentKilobytes();
    constexpr std::size_t kStream = 4 * serial::kReceiveBufferBytes;
    std::thread writer([&] {
        const std::string block(64 * 1024, 'x');
        for (std::size_t at = 0; at < kStream; at += block.size()) {
            device.write(block);
        }
    });
    // Buffers near full between polls, as a fast device leaves them.
    std::size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received < kStream && std::chrono::steady_clock::now() < deadline) {
        gatherWhenReadable(watcher, std::chrono::milliseconds(60));
        ASSERT_OK(port.input(part));
        received += part.size();
    }
    writer.join();
    ASSERT_EQ(received, kStream);
    ASSERT_OK(port.input(part));
    EXPECT_EQ(part, "");
    const long growth = testing_support::residentKilobytes() - residentBefore;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine on purpose.
    (void)growth;
#else
    EXPECT_LT(growth, 512) << "resident memory grew by " << growth << " KB";
#endif
    device.write("después");
    gatherWhenReadable(watcher, std::chrono::seconds(2));
    ASSERT_OK(port.input(part));
    EXPECT_EQ(part, "después") << "the line goes on with new buffers";
}

TEST(SerialPortReceiveBuffer, AHangUpSeenWhileGatheringComesBackAfterTheBytesBeforeIt) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    device.write("adios");
    ASSERT_TRUE(gatherWhenReadable(watcher, std::chrono::seconds(2)));
    device.unplug();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (gatherWhenReadable(watcher, std::chrono::milliseconds(100)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_FALSE(watcher.watching(Wait::Readable))
        << "a hung-up line would wake the watcher forever";
    std::string received;
    const serial::Error error = port.input(received);
    EXPECT_EQ(error.status, Status::DeviceGone) << error.systemText;
    EXPECT_EQ(received, "adios");
    EXPECT_EQ(port.input(received).status, Status::DeviceGone) << "until the port is closed";
    EXPECT_EQ(received, "");
    EXPECT_FALSE(watcher.watching(Wait::Readable));
}

TEST(SerialPortOutput, TheWatcherWritesTheQueueOnAsTheLineTakesIt) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    const std::string sent =
        testing_support::Flood(testing_support::Flood::Bytes::Any).next(300 * 1024);
    ASSERT_OK(port.output(sent));
    EXPECT_GT(port.pendingOutput(), 0u) << "more than the driver takes at once";
    EXPECT_TRUE(watcher.watching(Wait::Writable));
    std::string arrived;
    watcher.runUntil(
        [&] {
            arrived += device.read(sent.size() - arrived.size(), std::chrono::milliseconds(1));
            return arrived.size() >= sent.size();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(1));
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size();
    EXPECT_EQ(port.pendingOutput(), 0u);
    EXPECT_FALSE(watcher.watching(Wait::Writable)) << "an idle line wakes nobody";
}

TEST(SerialPortOutput, AWriteFaultBetweenPollsComesBackFromInput) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    ASSERT_OK(port.output(std::string(300 * 1024, 'w')));
    device.unplug();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((watcher.watching(Wait::Writable) || watcher.watching(Wait::Readable)) &&
           std::chrono::steady_clock::now() < deadline) {
        watcher.run(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(watcher.watching(Wait::Writable)) << "a dead line would wake it forever";
    std::string received;
    EXPECT_EQ(port.input(received).status, Status::DeviceGone);
}

TEST(SerialPortClose, LetsGoAtOnceAndCountsWhatWasLost) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    ASSERT_OK(port.output(std::string(256 * 1024, 'x')));
    while (watcher.run() > 0) {
    }
    const std::size_t waiting = port.pendingOutput();
    EXPECT_GT(waiting, 0u) << "a device that reads nothing takes not all of it";
    const auto start = std::chrono::steady_clock::now();
    const std::size_t discarded = port.close();
    // Half the wait's bound tells "no wait" from one, so it holds on a loaded machine too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, serial::kCloseDrainLimit / 2);
    EXPECT_EQ(discarded, waiting) << "what the question would have said";
    EXPECT_EQ(device.read(256 * 1024).size() + discarded, 256u * 1024u);
    EXPECT_FALSE(isOpen(port));
    EXPECT_EQ(port.close(), 0u) << "a closed port has nothing left to throw away";
    EXPECT_FALSE(watcher.watching(Wait::Readable));
    EXPECT_FALSE(watcher.watching(Wait::Writable));
    EXPECT_TRUE(device.sawHangUp());
}

// The wait for what was sent, run as the window's event loop runs the watcher.
class SendWait : public ::testing::Test {
public:
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port{tableWith(device.slavePath()), watcher};
    std::optional<std::size_t> unsent;  // what `done` was given, once it came
    std::chrono::steady_clock::time_point asked;
    std::chrono::steady_clock::time_point ended;

    void SetUp() override { ASSERT_TRUE(port.open().ok()); }
    void waitForSending() {
        asked = std::chrono::steady_clock::now();
        port.whenSent([this](std::size_t count) {
            unsent = count;
            ended = std::chrono::steady_clock::now();
        });
    }
    // Turns of the event loop, each a few milliseconds at most, until the wait is over.
    void runUntilEnded(const std::function<void()>& eachTurn = {}) {
        watcher.runUntil([&] {
            if (eachTurn) {
                eachTurn();
            }
            return unsent.has_value();
        });
    }
};

TEST_F(SendWait, ALineThatTakesNothingEndsAtTheFirstLookWithTheExactCount) {
    ASSERT_OK(port.output(std::string(256 * 1024, 'x')));
    waitForSending();
    EXPECT_FALSE(unsent) << "the caller is not held up";
    runUntilEnded();
    ASSERT_TRUE(unsent);
    EXPECT_LT(ended - asked, serial::kCloseDrainLimit / 2)
        << "the pace of the line showed at once that waiting could not send it";
    EXPECT_EQ(*unsent, port.pendingOutput());
    EXPECT_TRUE(isOpen(port)) << "and the line goes on sending";
    EXPECT_TRUE(watcher.watching(Wait::Writable));
    EXPECT_FALSE(watcher.timing());
}

TEST_F(SendWait, ALineThatTakesItAllEndsWithNothingLeftAndEveryByteOut) {
    const std::string sent(512 * 1024, 's');
    ASSERT_OK(port.output(sent));
    std::string arrived;
    waitForSending();
    runUntilEnded([&] { arrived += device.read(sent.size(), std::chrono::milliseconds(0)); });
    ASSERT_TRUE(unsent);
    EXPECT_EQ(*unsent, 0u);
    EXPECT_EQ(port.pendingOutput(), 0u);
    arrived += device.read(sent.size() - arrived.size(), std::chrono::milliseconds(100));
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size();
}

TEST_F(SendWait, HeldOutputStaysWhereItIsUntilLetGoThenAllOfItGoesOut) {
    const std::string sent(512 * 1024, 'h');
    ASSERT_OK(port.output(sent));
    port.holdOutput(true);
    const std::size_t held = port.pendingOutput();
    std::string arrived;
    for (int turn = 0; turn < 20; ++turn) {
        arrived += device.read(sent.size(), std::chrono::milliseconds(0));
        watcher.run(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(port.pendingOutput(), held) << "the device read, yet nothing more went";
    EXPECT_FALSE(watcher.watching(Wait::Writable));
    EXPECT_EQ(arrived.size() + held, sent.size());
    port.holdOutput(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        watcher.run(std::chrono::milliseconds(1));
        arrived += device.read(sent.size() - arrived.size(), std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size();
}

TEST_F(SendWait, ClosingEndsTheWaitWithoutAWord) {
    ASSERT_OK(port.output(std::string(256 * 1024, 'x')));
    waitForSending();
    EXPECT_TRUE(watcher.timing());
    EXPECT_GT(port.close(), 0u);
    watcher.run(serial::kSendCheckInterval * 3);
    EXPECT_FALSE(unsent);
    EXPECT_FALSE(watcher.timing());
}

TEST_F(SendWait, NothingWaitingEndsAtOnce) {
    ASSERT_OK(port.output("hola"));
    waitForSending();
    ASSERT_TRUE(unsent);
    EXPECT_EQ(*unsent, 0u);
    EXPECT_EQ(device.read(4), "hola");
}

// Whether a wait may still send what waits, from how the line has kept pace so far.
TEST(SendPace, WaitsOnlyWhereTheLineCanSendTheRestInTime) {
    using ms = std::chrono::milliseconds;
    const struct {
        const char* line;
        std::size_t pending;
        std::size_t sent;
        ms elapsed;
        ms left;
        bool mayFinish;
    } rows[] = {
        {"a second of a 9600 line, first look", 960, 0, ms(0), ms(1000), true},
        {"under a second of it, nothing moved yet", 900, 0, ms(20), ms(980), true},
        {"a UART at 9600 with its driver full", 19696, 19, ms(20), ms(980), false},
        {"a USB board that ignores the speed", 19696, 4096, ms(20), ms(980), true},
        {"a line that takes nothing", 5000, 0, ms(20), ms(980), false},
        {"time is up", 1, 0, ms(1000), ms(0), false},
        {"it all went", 0, 20000, ms(1000), ms(0), true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(serial::maySendInTime(row.pending, row.sent, row.elapsed, row.left),
                  row.mayFinish)
            << row.line;
    }
}

struct stat nodeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

dev_t deviceNumber(const std::string& path) {
    return nodeOf(path).st_rdev;
}

speed_t lineSpeed(const PtyPair& device) {
    termios t{};
    EXPECT_EQ(::tcgetattr(device.master(), &t), 0);
    return cfgetospeed(&t);
}

struct UserCase {
    const char* name;
    std::vector<std::string> argv;
    bool keepDescriptor;
    const char* program;  // the name the refusal gives
};

void PrintTo(const UserCase& c, std::ostream* os) {
    *os << c.name;
}

class UsedByAnotherProgram : public ::testing::TestWithParam<UserCase> {};

// No flock and no TIOCEXCL: the other program just has the line, and taking it would change its
// settings under it and share its bytes.
TEST_P(UsedByAnotherProgram, IsRefusedAsBusyNamingItAndLeftAlone) {
    PtyPair device;
    ASSERT_EQ(lineSpeed(device), B38400);
    auto other = std::make_unique<ProcessOnLine>(device.slavePath(), GetParam().argv,
                                                 GetParam().keepDescriptor);
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    const int descriptors = testing_support::openDescriptorCount();
    const serial::Error error = port.setPortOpen(true);
    EXPECT_EQ(error.status, Status::Busy);
    EXPECT_FALSE(isOpen(port));
    const std::string named =
        std::string(GetParam().program) + ", PID " + std::to_string(other->pid());
    EXPECT_NE(("; " + error.holder).find("; " + named), std::string::npos) << error.holder;
    EXPECT_EQ(lineSpeed(device), B38400) << "the other program's settings stay";
    EXPECT_EQ(testing_support::openDescriptorCount(), descriptors);

    other.reset();
    EXPECT_FALSE(port.setPortOpen(true)) << "free again once the other program is gone";
}

INSTANTIATE_TEST_SUITE_P(
    Users, UsedByAnotherProgram,
    ::testing::Values(UserCase{"HeldOpen", {"sleep", "60"}, true, "sleep"},
                      // A shell waiting for a line on its terminal, as on a getty's console.
                      UserCase{"ShellsControllingTerminal", {"sh", "-c", "read line"}, true, "sh"},
                      UserCase{"OnlyAsControllingTerminal", {"sleep", "60"}, false, "sleep"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineHolders, LeaveOutThisProcessAndThePtyMaster) {
    PtyPair device;
    // The master is another device than the slave, so the test's own device side never counts.
    EXPECT_NE(deviceNumber("/dev/ptmx"), deviceNumber(device.slavePath()));
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_FALSE(port.setPortOpen(true));
    EXPECT_TRUE(serial::processesUsing(nodeOf(device.slavePath())).empty());
    ProcessOnLine other(device.slavePath(), {"sleep", "60"});
    const auto holders = serial::processesUsing(nodeOf(device.slavePath()));
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, other.pid());
    EXPECT_EQ(holders[0].program, "sleep");
}

struct FarEndCase {
    const char* name;
    bool holdsThisPtysMaster;  // else another pty's
    bool isHolder;
};

void PrintTo(const FarEndCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyFarEnd : public ::testing::TestWithParam<FarEndCase> {};

// socat, and programs like it, keep a pty's slave open beside its master so that the master
// never hangs up. That process is the device the line reaches, not another user of the line.
TEST_P(PtyFarEnd, IsNoHolderOnlyWithThatPtysMaster) {
    PtyPair device;
    PtyPair another;
    const std::string fdinfo = "/proc/self/fdinfo/" + std::to_string(device.master());
    std::ifstream info(fdinfo);
    const std::string text((std::istreambuf_iterator<char>(info)), {});
    if (text.find("tty-index:") == std::string::npos) {
        GTEST_SKIP() << "this kernel does not say which pty a master drives";
    }
    const int dropped = GetParam().holdsThisPtysMaster ? another.master() : device.master();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(dropped);
        const int slave = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY);
        (void)!::write(ready[1], slave >= 0 ? "y" : "n", 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char answer = 0;
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');

    const auto holders = serial::processesUsing(nodeOf(device.slavePath()));
    const bool named = std::any_of(holders.begin(), holders.end(),
                                   [&](const serial::LineHolder& h) { return h.pid == child; });
    EXPECT_EQ(named, GetParam().isHolder);
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    EXPECT_EQ(port.setPortOpen(true).status, GetParam().isHolder ? Status::Busy : Status::Ok);
    if (!GetParam().isHolder) {
        device.write("del otro extremo");
        EXPECT_EQ(receive(watcher, port, 16), "del otro extremo");
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Holders, PtyFarEnd,
                         ::testing::Values(FarEndCase{"HoldsItsMasterToo", true, false},
                                           FarEndCase{"HoldsAnotherPtysMaster", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineHolders, NameAtMostThreeHolders) {
    const std::vector<serial::LineHolder> holders{
        {"ModemManager", 812}, {"", 900}, {"sh", 1000}, {"sleep", 1001}};
    EXPECT_EQ(serial::describeHolders({holders[0]}), "ModemManager, PID 812");
    EXPECT_EQ(serial::describeHolders(holders), "ModemManager, PID 812; PID 900; sh, PID 1000");
}

struct LockCase {
    const char* name;
    std::function<std::string(pid_t live)> content;
    bool holds;
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class LockFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockFile, HoldsTheLineOnlyWhileItsProcessLives) {
    TempDir dir;
    Sleeper live;
    { std::ofstream(dir / "LCK..ttyUSB0", std::ios::binary) << GetParam().content(live.pid()); }
    const auto holder = serial::liveLockHolder("LCK..ttyUSB0", {"/nonexistent", dir.path()});
    ASSERT_EQ(holder.has_value(), GetParam().holds);
    if (holder) {
        EXPECT_EQ(holder->pid, live.pid());
        EXPECT_EQ(holder->program, "sleep");
    }
}

std::string tenDigits(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, LockFile,
    ::testing::Values(LockCase{"TenDigitsOfALiveProcess",
                               [](pid_t live) { return tenDigits(live); }, true},
                      LockCase{"BinaryPidOfALiveProcess",
                               [](pid_t live) {
                                   const int pid = static_cast<int>(live);
                                   return std::string(reinterpret_cast<const char*>(&pid),
                                                      sizeof pid);
                               },
                               true},
                      LockCase{"StaleProcessGone",
                               [](pid_t) { return tenDigits(pidOfAFinishedProcess()); }, false},
                      LockCase{"OurOwnPid", [](pid_t) { return tenDigits(::getpid()); }, false},
                      LockCase{"Garbage", [](pid_t) { return std::string("not a pid\n"); }, false},
                      LockCase{"Empty", [](pid_t) { return std::string(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineHolders, LockFileNamesFollowTheDevicePath) {
    EXPECT_EQ(serial::lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(serial::lockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(serial::lockFileName("/tmp/ttyFAKE"), "LCK..ttyFAKE");
}

// Through the component, with the lock directory other programs on this system use: an empty
// one of this process's own over it, in a mount namespace of its own, so that the live folder
// is never touched.
class SystemLockDirectory : public ::testing::Test {
protected:
    PtyPair device;
    std::string lock;

    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0) {
            GTEST_SKIP() << "no mount namespace of its own for this user";
        }
        lock = "/run/lock/" + serial::lockFileName(device.slavePath());
    }
    void TearDown() override {
        if (!lock.empty()) {
            ::unlink(lock.c_str());
        }
    }
    void writeLock(pid_t pid) { std::ofstream(lock) << tenDigits(pid); }
};

TEST_F(SystemLockDirectory, ALiveLockIsBusyAndNamesItsProcess) {
    Sleeper locker;
    writeLock(locker.pid());
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    const serial::Error error = port.setPortOpen(true);
    EXPECT_EQ(error.status, Status::Busy);
    EXPECT_EQ(error.holder, "sleep, PID " + std::to_string(locker.pid()));
}

TEST_F(SystemLockDirectory, AStaleLockDoesNotBlock) {
    writeLock(pidOfAFinishedProcess());
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    EXPECT_FALSE(port.setPortOpen(true));
}

TEST(LineHolders, LockFilePidsAreReadAsTextOrAsABinaryInt) {
    auto binary = [](int pid) {
        return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
    };
    struct Case {
        const char* what;
        std::string content;
        pid_t pid;
    };
    for (const Case& c : {
             Case{"ten digits and a newline", "      1234\n", 1234},
             Case{"minicom's", "      1234 minicom alice\n", 1234},
             Case{"bare digits", "1234", 1234},
             Case{"four bytes of text", "123\n", 123},
             Case{"a binary int", binary(4194303), 4194303},
             // 8245 is 35 20 00 00: "5 " then NULs, which must not read as the text "5".
             Case{"a binary int whose bytes start like text", binary(8245), 8245},
             Case{"a binary int of one", binary(1), 1},
             Case{"a binary zero", binary(0), 0},
             Case{"a negative binary int", binary(-5), 0},
             Case{"words", "not a pid\n", 0},
             Case{"digits run into letters", "1234abc\n", 0},
             Case{"more than ten digits", "12345678901\n", 0},
             Case{"empty", "", 0},
             Case{"only blanks", "   \n", 0},
         }) {
        EXPECT_EQ(serial::lockFilePid(c.content), c.pid) << c.what;
    }
}

TEST(LineHolders, ConsolesAreMatchedByDeviceNumber) {
    const std::string consoles =
        "tty0                 -WU (E  p  )    4:7\n"
        "ttyS0                -W- (EC p a)    4:64\n";
    EXPECT_TRUE(serial::listedAsConsole(makedev(4, 64), consoles));
    EXPECT_TRUE(serial::listedAsConsole(makedev(4, 7), consoles));
    EXPECT_FALSE(serial::listedAsConsole(makedev(4, 65), consoles));
    EXPECT_FALSE(serial::listedAsConsole(makedev(64, 4), consoles));
    EXPECT_FALSE(serial::listedAsConsole(makedev(4, 64), ""));
    // A line without a device number, or with a broken one, names no console.
    EXPECT_FALSE(serial::listedAsConsole(makedev(4, 64), "ttyS0   -W- (EC p a)\n"));
    EXPECT_FALSE(serial::listedAsConsole(makedev(4, 64), "ttyS0   -W- (EC p a)    4:64x\n"));
    EXPECT_TRUE(serial::listedAsConsole(makedev(4, 64), "\n\nttyS0 -W- (EC p a)\t4:64"));
}

TEST(LineHolders, TerminalDriversAreMatchedByMajorAndMinorRange) {
    // As the kernel writes /proc/tty/drivers.
    const std::string drivers =
        "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
        "/dev/console         /dev/console    5       1 system:console\n"
        "serial               /dev/ttyS       4 64-111 serial\n"
        "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
        "usbserial            /dev/ttyUSB   188 0-511 serial\n";
    struct Case {
        dev_t device;
        bool owned;
    };
    for (const Case& c :
         {Case{makedev(4, 64), true}, Case{makedev(4, 111), true}, Case{makedev(4, 63), false},
          Case{makedev(4, 112), false}, Case{makedev(5, 0), true}, Case{makedev(5, 2), false},
          Case{makedev(136, 1048575), true}, Case{makedev(188, 0), true},
          Case{makedev(1, 3), false}}) {
        EXPECT_EQ(serial::ownedByTerminalDriver(c.device, drivers), c.owned)
            << major(c.device) << ":" << minor(c.device);
    }
    EXPECT_FALSE(serial::ownedByTerminalDriver(makedev(4, 64), ""));
    // A line cut short or with words where numbers belong owns nothing.
    EXPECT_FALSE(serial::ownedByTerminalDriver(makedev(4, 64), "serial /dev/ttyS 4\n"));
    EXPECT_FALSE(serial::ownedByTerminalDriver(makedev(4, 64), "serial /dev/ttyS four 64-111\n"));
    EXPECT_FALSE(serial::ownedByTerminalDriver(makedev(4, 64), "serial /dev/ttyS 4 64-x serial\n"));
    // The kernel's own table: /dev/tty's driver is always there.
    std::ifstream live("/proc/tty/drivers");
    const std::string table((std::istreambuf_iterator<char>(live)),
                            std::istreambuf_iterator<char>());
    if (table.empty()) {
        GTEST_SKIP() << "no /proc/tty/drivers here";
    }
    EXPECT_TRUE(serial::ownedByTerminalDriver(makedev(5, 0), table));
    EXPECT_FALSE(serial::ownedByTerminalDriver(makedev(1, 3), table)) << "/dev/null";
}

struct NotALineCase {
    const char* name;
    const char* path;
    Status expected;
};

void PrintTo(const NotALineCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedWithoutOpening : public ::testing::TestWithParam<NotALineCase> {};

// Opening these would make a new pty or write into the system's console, so they are judged by
// their device numbers alone.
TEST_P(RefusedWithoutOpening, IsItsOwnKind) {
    if (::access(GetParam().path, F_OK) != 0) {
        GTEST_SKIP() << GetParam().path << " is not on this system";
    }
    FakeWatcher watcher;
    SerialPort port(tableWith(GetParam().path), watcher);
    const std::string descriptors = testing_support::describeDescriptors();
    EXPECT_EQ(port.setPortOpen(true).status, GetParam().expected);
    EXPECT_FALSE(isOpen(port));
    EXPECT_EQ(testing_support::describeDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RefusedWithoutOpening,
    ::testing::Values(NotALineCase{"PtyMultiplexer", "/dev/ptmx", Status::NotASerialPort},
                      NotALineCase{"PtyMultiplexerInDevpts", "/dev/pts/ptmx",
                                   Status::NotASerialPort},
                      NotALineCase{"SystemConsole", "/dev/console", Status::SystemConsole}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
