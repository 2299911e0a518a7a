// The component's read path: bytes the device writes in random chunks come out of input()
// exactly once and in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fake_watcher.h"
#include "pty_pair.h"
#include "serial_port.h"

namespace {

struct Line {
    testing_support::PtyPair device;
    // The port's wake-ups, run between inputs as the window's event loop runs them.
    testing_support::FakeWatcher watcher;
    serial::SerialPort port;

    Line() : port(table(device.slavePath()), watcher) {
        if (const serial::Error error = port.setPortOpen(true)) {
            std::fprintf(stderr, "%s did not open: status %d, %s (%s)\n",
                         device.slavePath().c_str(), static_cast<int>(error.status),
                         error.systemText.c_str(), error.holder.c_str());
            std::abort();
        }
    }
    static serial::PortTable table(const std::string& path) {
        serial::PortTable t;
        t.fill(path);
        return t;
    }
};

// Long enough for a loaded two-core machine to move a few kilobytes through a pty, where a
// run can slow to tens of inputs a second; a working line never comes near it.
constexpr auto kDeliveryLimit = std::chrono::seconds(10);

// Takes input() until `count` bytes came or the limit passed, running the line's wake-ups
// between calls.
std::string takeInput(Line& line, std::size_t count) {
    std::string all;
    line.watcher.runUntil(
        [&] {
            std::string part;
            if (line.port.input(part)) {
                std::abort();  // the device is still there
            }
            all += part;
            return all.size() >= count;
        },
        kDeliveryLimit, std::chrono::milliseconds(100));
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto line = std::make_unique<Line>();
    FuzzedDataProvider provider(data, size);
    const bool unplugAtEnd = provider.ConsumeBool();
    std::string written;
    std::string received;
    while (provider.remaining_bytes() > 0) {
        const auto length = provider.ConsumeIntegralInRange<std::size_t>(1, 512);
        const std::string chunk = provider.ConsumeBytesAsString(length);
        line->device.write(chunk);
        written += chunk;
        // Sometimes read at once, sometimes let several chunks pile up first.
        if (provider.ConsumeBool()) {
            received += takeInput(*line, written.size() - received.size());
        }
    }
    received += takeInput(*line, written.size() - received.size());
    if (received != written) {
        std::size_t same = 0;
        while (same < received.size() && same < written.size() && received[same] == written[same]) {
            ++same;
        }
        std::fprintf(stderr, "wrote %zu bytes, read %zu; the first %zu agree\n", written.size(),
                     received.size(), same);
        std::abort();
    }
    if (unplugAtEnd) {
        line->device.unplug();
        std::string last;
        serial::Error error;
        line->watcher.runUntil([&] { return bool(error = line->port.input(last)); }, kDeliveryLimit,
                               std::chrono::milliseconds(100));
        if (error.status != serial::Status::DeviceGone) {
            std::abort();  // a pulled cable must be noticed
        }
        line = std::make_unique<Line>();
    }
    return 0;
}
