// The Win32 backend of the serial component, run under Wine against a pty: COM3 is a dosdevices
// link to the slave, and wine_device plays the device on the master. The test talks to it over
// the line, the way a test firmware would be driven.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "expect_ok.h"
#include "fake_watcher.h"
#include "serial_port.h"

namespace {

using serial::SerialPort;
using serial::Status;
using Clock = std::chrono::steady_clock;
using Wait = serial::Watcher::Wait;

serial::PortTable comTable() {
    return {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
}

class WineSerial : public ::testing::Test {
protected:
    // The port waits on its line through this, as it does on the window's event loop.
    testing_support::FakeWatcher watcher;
    SerialPort port{comTable(), watcher};

    // One turn of the event loop: the port's wake-ups, for up to `ms`.
    void pump(DWORD ms = 0) { watcher.run(std::chrono::milliseconds(ms)); }

    void SetUp() override {
        port.setCommPort(3);
        // The device plugs itself back in shortly after an unplug test; wait for it.
        serial::Error error;
        for (int attempt = 0; attempt < 40; ++attempt) {
            error = port.setPortOpen(true);
            if (!error) {
                return;
            }
            Sleep(100);
        }
        FAIL() << "COM3 did not open: " << error.systemText;
    }

    void send(const std::string& bytes) {
        ASSERT_OK(port.output(bytes));
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (port.pendingOutput() > 0 && Clock::now() < deadline) {
            pump(2);
        }
        ASSERT_EQ(port.pendingOutput(), 0u);
    }

    // Polls input() as the window's timer does until `count` bytes came.
    std::string receive(std::size_t count) {
        std::string all;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (all.size() < count && Clock::now() < deadline) {
            pump(5);
            std::string part;
            EXPECT_OK(port.input(part));
            all += part;
        }
        return all;
    }

    // Ticks as the window does, every 60 ms, the watcher running between them, until `count`
    // bytes came.
    std::string receiveAtTicks(std::size_t count) {
        std::string all;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (all.size() < count && Clock::now() < deadline) {
            pump(60);
            std::string part;
            EXPECT_OK(port.input(part));
            all += part;
        }
        return all;
    }

    std::string receiveLine() {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            line += receive(1);
        }
        return line;
    }
};

TEST_F(WineSerial, DeviceSeesRaw9600EightNoneOne) {
    send("SETTINGS\n");
    EXPECT_EQ(receiveLine(), "9600 8N1 none\n");
}

TEST_F(WineSerial, EveryByteValueGoesBothWaysUnchanged) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    bytes += "se\xC3\xB1or \xE2\x82\xAC\r\n";
    send("ECHO " + std::to_string(bytes.size()) + "\n" + bytes);
    EXPECT_EQ(receive(bytes.size()), bytes);
}

TEST_F(WineSerial, InputReturnsAtOnceWhenNothingCame) {
    const auto start = Clock::now();
    std::string received = "left over";
    EXPECT_OK(port.input(received));
    EXPECT_EQ(received, "");
    // A read that waited for data would never come back here: nothing is coming.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(WineSerial, ALongReplyArrivesWholeAcrossPolls) {
    send("SEND 20000\n");
    const std::string got = receive(20000);
    ASSERT_EQ(got.size(), 20000u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(static_cast<unsigned char>(got[i]), i % 251) << "at " << i;
    }
}

TEST_F(WineSerial, QueuedOutputGoesOutInOrder) {
    std::string payload;
    for (int i = 0; payload.size() < 100000; ++i) {
        payload += std::to_string(i) + ",";
    }
    ASSERT_OK(port.output("ECHO " + std::to_string(payload.size()) + "\n"));
    ASSERT_OK(port.output(payload));  // queued behind the command, never blocking
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (got.size() < payload.size() && Clock::now() < deadline) {
        pump(2);
        std::string part;
        ASSERT_OK(port.input(part));
        got += part;
    }
    EXPECT_TRUE(got == payload) << got.size() << " of " << payload.size() << " bytes";
}

TEST_F(WineSerial, ASecondComponentCannotShareThePort) {
    SerialPort second(comTable(), watcher);
    second.setCommPort(3);
    EXPECT_EQ(second.setPortOpen(true).status, Status::Busy);
    ASSERT_FALSE(port.setPortOpen(false));
    EXPECT_TRUE(second.open().ok()) << "the claim goes with the close";
}

TEST_F(WineSerial, APortThatIsNotThereIsNoSuchPort) {
    SerialPort other(comTable(), watcher);
    other.setCommPort(6);
    EXPECT_EQ(other.setPortOpen(true).status, Status::NoSuchPort);
    EXPECT_EQ(other.output("x").status, Status::NotOpen) << "and the port stays closed";
}

TEST_F(WineSerial, PullingTheCableIsNoticed) {
    send("UNPLUG\n");
    serial::Error error;
    std::string part;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!error && Clock::now() < deadline) {
        pump(20);
        error = port.input(part);
        if (!error) {
            error = port.output("x");
        }
    }
    EXPECT_EQ(error.status, Status::DeviceGone) << error.systemText;
    EXPECT_FALSE(port.setPortOpen(false));
}

bool isSendPattern(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != i % 251) {
            return false;
        }
    }
    return true;
}

TEST_F(WineSerial, TheLineIsReadWhileTheOwnerIsBusy) {
    send("SEND 600000\n");
    // Nobody polls or runs the watcher meanwhile: only the port's own reader takes the bytes
    // from the driver, which holds far fewer.
    Sleep(2000);
    std::string got;
    ASSERT_OK(port.input(got));
    EXPECT_GT(got.size(), 256u * 1024u) << "read while the owner was away";
    got += receiveAtTicks(600000 - got.size());
    EXPECT_EQ(got.size(), 600000u);
    EXPECT_TRUE(isSendPattern(got)) << "every byte, in order";
    std::string none = "left over";
    EXPECT_OK(port.input(none));
    EXPECT_EQ(none, "");
}

TEST_F(WineSerial, AFullBufferHoldsTheDeviceBackAndLosesNothing) {
    int told = 0;
    port.whenFull([&] { ++told; });  // told, and takes nothing
    const std::size_t total = serial::kReceiveBufferBytes + 256 * 1024;
    send("SEND " + std::to_string(total) + "\n");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (told == 0 && Clock::now() < deadline) {
        pump(10);
    }
    ASSERT_EQ(told, 1);
    for (int turn = 0; turn < 30; ++turn) {
        pump(10);
    }
    EXPECT_EQ(told, 1) << "not woken again while it stays full";
    port.whenFull(nullptr);
    std::string got;
    ASSERT_OK(port.input(got));
    EXPECT_EQ(got.size(), serial::kReceiveBufferBytes) << "the buffer stops at its bound";
    got += receiveAtTicks(total - got.size());
    EXPECT_EQ(got.size(), total);
    EXPECT_TRUE(isSendPattern(got)) << "every byte, in order";
}

TEST_F(WineSerial, ACallerThatTakesTheFullBufferIsHandedTheStreamWithoutAPoll) {
    std::string all;
    std::size_t handedOver = 0;
    port.whenFull([&] {
        std::string part;
        ASSERT_OK(port.input(part));
        EXPECT_EQ(part.size(), serial::kReceiveBufferBytes) << "where the buffer fills";
        all += part;
        ++handedOver;
    });
    const std::size_t total = 3 * serial::kReceiveBufferBytes + 1000;
    send("SEND " + std::to_string(total) + "\n");
    // Only the watcher runs: the full buffers reach the caller by themselves.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (handedOver < 3 && Clock::now() < deadline) {
        pump(10);
    }
    EXPECT_EQ(handedOver, 3u);
    all += receiveAtTicks(total - all.size());
    port.whenFull(nullptr);
    EXPECT_EQ(all.size(), total);
    EXPECT_TRUE(isSendPattern(all)) << "every byte, in order";
}

// Only the reader can notice here: nothing is sent after the unplug.
TEST_F(WineSerial, PullingTheCableEndsTheReaderAndItsPendingRead) {
    send("UNPLUG\n");
    serial::Error error;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!error && Clock::now() < deadline) {
        pump(20);
        std::string part;
        error = port.input(part);
    }
    EXPECT_EQ(error.status, Status::DeviceGone) << error.systemText;
    const auto closing = Clock::now();
    EXPECT_EQ(port.close(), 0u) << "and the pending read goes with the line";
    EXPECT_LT(Clock::now() - closing, serial::kCloseDrainLimit / 2) << "at once";
}

TEST_F(WineSerial, OpensAgainAfterAnUnplug) {
    send("SETTINGS\n");
    EXPECT_EQ(receiveLine(), "9600 8N1 none\n");
}

class ClosingWithOutputQueued : public WineSerial,
                                public ::testing::WithParamInterface<std::size_t> {};

// The device never reads while the close drains, so most of the output cannot go; what the
// close reports as thrown away and what reached the device add up to what was sent.
TEST_P(ClosingWithOutputQueued, CountsExactlyWhatDidNotArrive) {
    constexpr int kStallMs = 4000;
    send("STALL " + std::to_string(kStallMs) + "\n");
    const auto stalled = Clock::now();
    const std::size_t sent = GetParam();
    ASSERT_OK(port.output(std::string(sent, 'x')));
    for (int turn = 0; turn < 20; ++turn) {
        pump(10);  // the line takes what it can before the device stalls it
    }
    EXPECT_GT(port.pendingOutput(), 0u);
    const std::size_t discarded = port.close();
    EXPECT_LT(Clock::now() - stalled, std::chrono::milliseconds(kStallMs)) << "closed in time";

    // Once the stall is over the device reads what reached it; then ask it over the line.
    Sleep(kStallMs + 500);
    std::string reply;
    for (int attempt = 0; attempt < 20 && reply.empty(); ++attempt) {
        SetUp();
        send("COUNT\n");
        reply = receiveLine();
        if (reply.empty()) {
            port.close();
            Sleep(200);  // still counting: the device reads a few kilobytes at a time
        }
    }
    ASSERT_FALSE(reply.empty()) << "the device did not answer";
    const std::size_t arrived = std::stoul(reply);
    std::printf("%zu bytes sent: %zu discarded on close, %zu reached the device\n", sent, discarded,
                arrived);
    EXPECT_GT(discarded, 0u);
    EXPECT_EQ(discarded + arrived, sent) << discarded << " discarded, " << arrived << " arrived";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClosingWithOutputQueued,
                         ::testing::Values(std::size_t{100000}, std::size_t{1000000}),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
