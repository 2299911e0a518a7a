// The bound on what may wait to be sent, through the terminal and a pty whose device side reads
// nothing until the test says so. No window: a few fields stand in for it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fake_window.h"
#include "pty_pair.h"
#include "terminal.h"
#include "text.h"

namespace {

using testing_support::FakeWindow;
using testing_support::PtyPair;

bool contains(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
}

class SendQueueTest : public ::testing::Test {
protected:
    PtyPair device;
    FakeWindow window;
    terminal::Terminal terminal{window, window, [this] {
                                    serial::PortTable table;
                                    table.fill(device.slavePath());
                                    return table;
                                }()};

    void SetUp() override {
        window.entry = 0;
        terminal.connectClicked();
        ASSERT_EQ(window.connectCaption, terminal::kDisconnectCaption);
    }

    void send(std::u16string text) {
        window.sendBox = std::move(text);
        terminal.sendClicked();
    }

    // The device starts reading: everything queued is written as the line takes it. Each look
    // ends at the first quiet millisecond, so the line is given room again at once; a second of
    // looks that find nothing ends the wait.
    std::string drainToDevice(std::size_t expected) {
        std::string got;
        for (int idle = 0; got.size() < expected && idle < 1000;) {
            window.watcher.run();  // the line writes on as it takes more
            const std::string chunk = device.readAvailable(std::chrono::milliseconds(1));
            idle = chunk.empty() ? idle + 1 : 0;
            got += chunk;
        }
        return got;
    }
};

TEST_F(SendQueueTest, ASendThatWouldPassTheBoundWritesNothingAndSaysHowMuchWaits) {
    const std::size_t first = 3 * 1024 * 1024;
    send(std::u16string(first, u'a'));
    ASSERT_TRUE(window.reports.empty());
    const std::size_t waiting = terminal.waitingToBeSent();
    ASSERT_GT(waiting, 0u);  // the device reads nothing, so most of it waits

    send(std::u16string(2 * 1024 * 1024, u'b'));
    EXPECT_EQ(terminal.waitingToBeSent(), waiting);
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports[0], u"No se ha enviado nada"));
    EXPECT_TRUE(contains(window.reports[0], terminal::spanishCount(waiting) + u" bytes"));
    EXPECT_TRUE(contains(window.reports[0], u"4.194.304"));
    EXPECT_EQ(window.connectCaption, terminal::kDisconnectCaption);

    // What was queued before arrives whole, and nothing of the refused text follows it.
    EXPECT_EQ(drainToDevice(first), std::string(first, 'a'));
    EXPECT_EQ(device.readAvailable(std::chrono::milliseconds(100)), "");

    // Once the queue has gone out, the same text fits.
    send(std::u16string(2 * 1024 * 1024, u'b'));
    EXPECT_EQ(window.reports.size(), 1u);
    EXPECT_EQ(drainToDevice(2 * 1024 * 1024), std::string(2 * 1024 * 1024, 'b'));
}

TEST_F(SendQueueTest, TheQueueFillsExactlyToTheBoundAndNotOneByteMore) {
    send(std::u16string(terminal::kSendQueueLimit, u'x'));
    ASSERT_TRUE(window.reports.empty());
    // Each send fills exactly the room left. The pty's buffers move on to the device side in the
    // kernel's own time and may go on taking a little, so the queue counts as full once the line
    // has been given the chance to write and it has stayed at the bound over three looks in a row.
    std::size_t topUp = 0;
    for (int tries = 0, fullLooks = 0; tries < 200 && fullLooks < 3; ++tries) {
        window.watcher.run();  // the line writes on as it takes more
        const std::size_t room = terminal::kSendQueueLimit - terminal.waitingToBeSent();
        if (room == 0) {
            ++fullLooks;
        } else {
            fullLooks = 0;
            send(std::u16string(room, u'y'));
            topUp += room;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(window.reports.empty());
    ASSERT_EQ(terminal.waitingToBeSent(), terminal::kSendQueueLimit);

    send(u"");  // an empty box adds nothing, so it is never refused
    EXPECT_TRUE(window.reports.empty());

    send(u"z");
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(contains(window.reports[0], u"4.194.304 bytes por enviar"));
    EXPECT_EQ(terminal.waitingToBeSent(), terminal::kSendQueueLimit);
    EXPECT_EQ(drainToDevice(terminal::kSendQueueLimit + topUp),
              std::string(terminal::kSendQueueLimit, 'x') + std::string(topUp, 'y'));
}

TEST_F(SendQueueTest, ATextLargerThanTheBoundIsRefusedWithNothingWaiting) {
    // Counted in bytes on the line: fewer characters than the bound, but two bytes each.
    const std::u16string texts[] = {std::u16string(terminal::kSendQueueLimit + 1, u'x'),
                                    std::u16string(terminal::kSendQueueLimit / 2 + 1, u'ñ')};
    for (const std::u16string& text : texts) {
        window.reports.clear();
        send(text);
        EXPECT_EQ(terminal.waitingToBeSent(), 0u);
        ASSERT_EQ(window.reports.size(), 1u);
        EXPECT_TRUE(
            contains(window.reports[0],
                     u"el texto ocupa " + terminal::spanishCount(terminal::utf8Size(text))));
        EXPECT_TRUE(contains(window.reports[0], u"admite como máximo 4.194.304 bytes"));
        EXPECT_EQ(device.readAvailable(std::chrono::milliseconds(100)), "");
        EXPECT_EQ(window.connectCaption, terminal::kDisconnectCaption);
    }
}

}  // namespace
