// The serial component against pseudo-terminal pairs; no real port is ever opened here.
#include "serial_port.h"

#include <fcntl.h>
#include <grp.h>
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
#include <sstream>
#include <thread>

#include "empty_uart_slot.h"
#include "expect_ok.h"
#include "fake_watcher.h"
#include "flood.h"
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

// Only slot 1 gets a path the test cares about. The other five name devices that do not exist, so
// a wrong port number ends in a failed open and never in a real port of the machine running the
// tests.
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

// The position in the table is the port number the user picks: 1 opens /dev/ttyS0 and 3 opens
// /dev/ttyUSB0. Reordering the table would silently send existing choices to other devices, which
// is why the whole list is compared.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // read by the port meanwhile
    EXPECT_TRUE(port.open().ok());
    EXPECT_EQ(receive(watcher, port, 3), "uno") << "and what it had read stayed with it";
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

// The two flags are independent ways for a foreign program to claim a terminal, and either alone
// must be enough for Busy. The parameter list tries each by itself and then both together.
struct HolderCase {
    const char* name;
    bool flock;
    bool exclusive;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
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

// The name function turns each case's name into part of the test name. GoogleTest accepts letters,
// digits and underscores there and wants each name once per suite, so a new case needs a name of
// that form.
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

// The three number cases put an existing device in slot 1 on purpose. If a bad number were clamped
// to a valid one, the result would be NotASerialPort for /dev/null or NoSuchPort for another slot,
// and not InvalidPortNumber.
const OpenFailureCase kOpenFailures[] = {
    {"NoEntryChosen", [](const TempDir&) { return "/dev/null"; }, 0, Status::InvalidPortNumber},
    {"NumberAboveSix", [](const TempDir&) { return "/dev/null"; }, 7, Status::InvalidPortNumber},
    {"NegativeNumber", [](const TempDir&) { return "/dev/null"; }, -1, Status::InvalidPortNumber},
    {"MissingDevice", [](const TempDir& d) { return (d / "ttyUSB9").string(); }, 1,
     Status::NoSuchPort},
    {"DanglingSymlink",
     [](const TempDir& d) {
         // The link itself exists while its target does not. The answer has to be about the
         // target, so this counts as a missing port and not as a file of the wrong kind.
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

// What an ordinary user's open of `path` answers, with the node's group facts it carries. Root
// opens anything, so as root the open is made in a child that has become an ordinary user, in
// no group of root's.
serial::Error openAsOrdinaryUser(const std::string& path) {
    if (::geteuid() != 0) {
        FakeWatcher watcher;
        SerialPort port(tableWith(path), watcher);
        return port.setPortOpen(true);
    }
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        FakeWatcher watcher;
        SerialPort port(tableWith(path), watcher);
        const serial::Error error = port.setPortOpen(true);
        const std::string told = std::to_string(static_cast<int>(error.status)) + " " +
                                 std::to_string(error.access.known) + " " +
                                 std::to_string(error.access.groupMayOpen) + " " +
                                 error.access.group;
        (void)!::write(answer[1], told.data(), told.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string told;
    char buffer[256];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        told.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(answer[0]);
    int exit = 0;
    EXPECT_EQ(::waitpid(child, &exit, 0), child);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << "the child could not drop root";
    std::istringstream fields(told);
    int status = 0;
    serial::Error error;
    fields >> status >> error.access.known >> error.access.groupMayOpen >> std::ws;
    std::getline(fields, error.access.group);
    error.status = static_cast<Status>(status);
    return error;
}

std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : "";
}

struct AccessCase {
    const char* name;
    mode_t mode;
    bool groupMayOpen;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedForPermission : public ::testing::TestWithParam<AccessCase> {};

// The refusal is its own kind and says whether the node's group may open it, so that the advice
// built from it needs no look at the node of its own.
TEST_P(RefusedForPermission, SaysWhetherTheNodesGroupMayOpenIt) {
    const AccessCase& row = GetParam();
    if (::geteuid() != 0 && (row.mode & 0700) != 0) {
        GTEST_SKIP() << "the test's user owns the pty, and its owner may open it";
    }
    PtyPair device;
    ASSERT_EQ(::chmod(device.slavePath().c_str(), row.mode), 0);
    const serial::Error error = openAsOrdinaryUser(device.slavePath());
    ASSERT_EQ(error.status, Status::PermissionDenied);
    EXPECT_TRUE(error.access.known);
    EXPECT_EQ(error.access.groupMayOpen, row.groupMayOpen);
    struct stat node {};
    ASSERT_EQ(::stat(device.slavePath().c_str(), &node), 0);
    EXPECT_EQ(error.access.group, groupName(node.st_gid));
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedForPermission,
                         ::testing::Values(AccessCase{"GroupMayReadAndWrite", 0660, true},
                                           AccessCase{"OnlyTheGroupMayReadAndWrite", 0060, true},
                                           AccessCase{"OnlyTheOwnerMay", 0600, false},
                                           AccessCase{"GroupMayOnlyRead", 0640, false},
                                           AccessCase{"GroupMayOnlyWrite", 0620, false},
                                           AccessCase{"NobodyMay", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// A descriptor kept by one open and close shows after the first; a hundred show one kept only
// now and then.
TEST(SerialPort, OpenCloseCyclesLeaveNoDescriptorBehind) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    const int before = testing_support::openDescriptorCount();
    for (int cycle = 0; cycle < 100; ++cycle) {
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

// Takes input() every few milliseconds, as ticks would, without ever running the watcher, until
// `count` bytes came or time runs out.
std::string inputWithoutTheWatcher(SerialPort& port, std::size_t count,
                                   std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::string part;
        EXPECT_OK(port.input(part));
        all += part;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

// Runs the watcher until the device has written nothing more for a while: it is held back.
void runUntilHeldBack(FakeWatcher& watcher, const std::atomic<std::size_t>& written) {
    std::size_t seen = 0;
    auto lastMove = std::chrono::steady_clock::now();
    watcher.runUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (written != seen) {
                seen = written;
                lastMove = now;
            }
            return now - lastMove > std::chrono::milliseconds(300);
        },
        std::chrono::seconds(20));
}

TEST(SerialPortReceiveBuffer, TheLineIsReadWhileTheOwnerIsBusy) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    EXPECT_TRUE(watcher.watching(Wait::Readable))
        << "the port hears from its reader from the start";
    EXPECT_FALSE(watcher.watching(Wait::Writable)) << "and from the line only while it writes";
    // More than the pty holds for a reader that is away: it arrives only if the line is read
    // while nobody runs the watcher or polls.
    const std::string sent =
        testing_support::Flood(testing_support::Flood::Bytes::Any).next(512 * 1024);
    std::thread writer([&] { device.write(sent); });
    writer.join();
    EXPECT_TRUE(inputWithoutTheWatcher(port, sent.size()) == sent) << "every byte, in order";
    std::string received = "stale";
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "");
}

TEST(SerialPortReceiveBuffer, AFullBufferNobodyTakesHoldsTheDeviceBackAndLosesNothing) {
    // No caller to tell, then one told that takes nothing.
    for (const bool callerTold : {false, true}) {
        SCOPED_TRACE(callerTold ? "a caller told" : "no caller to tell");
        PtyPair device;
        FakeWatcher watcher;
        SerialPort port(tableWith(device.slavePath()), watcher);
        int told = 0;
        if (callerTold) {
            port.whenFull([&] { ++told; });
        }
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
        runUntilHeldBack(watcher, written);
        EXPECT_LT(written, sent.size()) << "the device is held back while nobody reads";
        EXPECT_EQ(told, callerTold ? 1 : 0) << "told once, not woken again while it stays full";
        std::string all;
        ASSERT_OK(port.input(all));
        EXPECT_EQ(all.size(), serial::kReceiveBufferBytes) << "the buffer stops at its bound";
        all += inputWithoutTheWatcher(port, sent.size() - all.size());
        writer.join();
        EXPECT_EQ(all.size(), sent.size());
        EXPECT_TRUE(all == sent) << "every byte, in order";
    }
}

TEST(SerialPortReceiveBuffer, ACallerThatTakesTheFullBufferIsHandedAStreamAsItComes) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    std::string all;
    std::string part;
    std::vector<std::size_t> handedOver;
    port.whenFull([&] {
        ASSERT_OK(port.input(part));
        handedOver.push_back(part.size());
        all += part;
    });
    ASSERT_TRUE(port.open().ok());
    const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Any)
                                 .next(8 * serial::kReceiveBufferBytes + 12345);
    std::atomic<bool> written = false;
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 64 * 1024) {
            device.write(sent.substr(at, 64 * 1024));
        }
        written = true;
    });
    // No poll at all while the device writes: only the full buffers take it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written && std::chrono::steady_clock::now() < deadline) {
        watcher.runFor(std::chrono::milliseconds(10));
    }
    writer.join();
    ASSERT_TRUE(written) << "the device was held back";
    watcher.runFor(std::chrono::milliseconds(200));
    ASSERT_OK(port.input(part));
    all += part;
    EXPECT_TRUE(all == sent) << "every byte, in order";
    ASSERT_EQ(handedOver.size(), 8u);
    for (const std::size_t size : handedOver) {
        EXPECT_EQ(size, serial::kReceiveBufferBytes) << "handed over where the buffer fills";
    }
}

TEST(SerialPortReceiveBuffer, ABufferThatFillsWhileTheCallerIsBusyIsHandedOverAsItKeepsUp) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    std::string early;
    int told = 0;
    port.whenFull([&] {
        ++told;
        ASSERT_OK(port.input(early));
    });
    ASSERT_TRUE(port.open().ok());
    port.keepUp();
    EXPECT_EQ(told, 0) << "a buffer with room is nobody's business";
    const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Any)
                                 .next(2 * serial::kReceiveBufferBytes);
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 4096) {
            device.write(sent.substr(at, 4096));
        }
    });
    // A caller busy over a long read, keeping up between its pieces; the watcher never runs
    // meanwhile.
    for (int piece = 0; told == 0 && piece < 5000; ++piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        port.keepUp();
    }
    ASSERT_EQ(told, 1);
    EXPECT_EQ(early.size(), serial::kReceiveBufferBytes) << "handed over where it filled";
    const std::string all = early + inputWithoutTheWatcher(port, sent.size() - early.size());
    writer.join();
    EXPECT_TRUE(all == sent) << "every byte, in order";
}

// A quiet line's buffer has room for a little; a stream that outgrows it asks the owner's
// thread for more through the watcher, and no poll is needed for it to go on.
TEST(SerialPortReceiveBuffer, AStreamThatOutgrowsAQuietLinesRoomIsGivenMoreByTheWatcher) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    std::string part;
    ASSERT_OK(port.input(part));  // a quiet poll: the port keeps the room of a quiet line
    const std::string sent = testing_support::Flood(testing_support::Flood::Bytes::Any)
                                 .next(8 * serial::kQuietBufferBytes);
    std::thread writer([&] { device.write(sent); });
    watcher.runFor(std::chrono::milliseconds(500));
    writer.join();
    ASSERT_OK(port.input(part));
    EXPECT_EQ(part.size(), sent.size()) << "all of it in one poll";
    EXPECT_TRUE(part == sent) << "every byte, in order";
}

TEST(SerialPortReceiveBuffer, TheFirstQuietInputAfterAStreamGivesItsMemoryBack) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    device.write("antes");
    ASSERT_EQ(inputWithoutTheWatcher(port, 5), "antes");
    // What the allocator has handed out, whichever thread's arena it came from and whether or
    // not the arena gave the pages back to the system yet.
    const std::size_t heapBefore = testing_support::heapInUseBytes();
    constexpr std::size_t kStream = 4 * serial::kReceiveBufferBytes;
    std::thread writer([&] {
        const std::string block(64 * 1024, 'x');
        for (std::size_t at = 0; at < kStream; at += block.size()) {
            device.write(block);
        }
    });
    // Buffers near full between polls, as a fast device leaves them.
    std::size_t received = 0;
    std::size_t heapWhileStreaming = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string part;
    while (received < kStream && std::chrono::steady_clock::now() < deadline) {
        watcher.runFor(std::chrono::milliseconds(60));
        ASSERT_OK(port.input(part));
        received += part.size();
        heapWhileStreaming = std::max(heapWhileStreaming, testing_support::heapInUseBytes());
    }
    writer.join();
    ASSERT_EQ(received, kStream);
    ASSERT_OK(port.input(part));
    EXPECT_EQ(part, "");
    const auto growth =
        static_cast<long>(testing_support::heapInUseBytes()) - static_cast<long>(heapBefore);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers have allocators of their own, which the C library's figures do not count.
    (void)growth;
#else
    ASSERT_GT(heapWhileStreaming, heapBefore + serial::kReceiveBufferBytes / 2)
        << "the stream made the buffers grow";
    EXPECT_LT(growth, 256 * 1024) << "the buffers still hold " << growth << " bytes";
#endif
    device.write("después");
    EXPECT_EQ(inputWithoutTheWatcher(port, 8), "después") << "the line goes on with new buffers";
}

TEST(SerialPortReceiveBuffer, AHangUpComesBackAfterTheBytesBeforeItAndEndsTheReading) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    ASSERT_TRUE(port.open().ok());
    device.write("adios");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // read by now, not yet taken
    device.unplug();
    watcher.runUntil([&] { return !watcher.watching(Wait::Readable); }, std::chrono::seconds(3));
    EXPECT_FALSE(watcher.watching(Wait::Readable)) << "the owner hears of it between polls";
    // Neither thread is woken by the dead line again.
    const double cpuBefore = testing_support::processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(testing_support::processCpuSeconds() - cpuBefore, 0.15);
    std::string received;
    const serial::Error error = port.input(received);
    EXPECT_EQ(error.status, Status::DeviceGone) << error.systemText;
    EXPECT_EQ(received, "adios");
    EXPECT_EQ(port.input(received).status, Status::DeviceGone) << "until the port is closed";
    EXPECT_EQ(received, "");
}

// The owner closes the line while its reader is in the middle of a flood, again and again.
TEST(SerialPortReceiveBuffer, ClosingInTheMiddleOfAFloodStopsTheReaderAtOnce) {
    PtyPair device;
    FakeWatcher watcher;
    SerialPort port(tableWith(device.slavePath()), watcher);
    std::atomic<bool> flooding = true;
    std::thread writer([&] {
        const std::string block(4096, 'f');
        while (flooding) {
            if (::write(device.master(), block.data(), block.size()) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    const int descriptors = testing_support::openDescriptorCount();
    std::size_t received = 0;
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_TRUE(port.open().ok()) << "cycle " << cycle;
        // Now and then long enough for the buffer to fill, and the reader to wait for room.
        watcher.run(std::chrono::milliseconds(cycle % 5 == 4 ? 30 : cycle % 3));
        std::string part;
        ASSERT_OK(port.input(part));
        received += part.size();
        const auto start = std::chrono::steady_clock::now();
        port.close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, serial::kCloseDrainLimit / 2);
    }
    flooding = false;
    writer.join();
    EXPECT_GT(received, 0u);
    EXPECT_EQ(testing_support::openDescriptorCount(), descriptors);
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

}  // namespace
