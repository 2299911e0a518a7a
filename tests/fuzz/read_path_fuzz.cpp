// The component's read path: bytes the device writes in random chunks come out of input()
// exactly once and in order.
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pty_pair.h"
#include "serial_port.h"

namespace {

struct Line {
    testing_support::PtyPair device;
    serial::SerialPort port;

    Line() : port(table(device.slavePath())) {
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

int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Takes input() until `count` bytes came, the line hung up or the limit passed, waiting on the
// line between calls.
std::string takeInput(serial::SerialPort& port, std::size_t count) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (all.size() < count) {
        pollfd p{static_cast<int>(port.nativeHandle()), POLLIN, 0};
        ::poll(&p, 1, std::min(msLeft(deadline), 100));
        std::string part;
        if (port.input(part)) {
            std::abort();  // the device is still there
        }
        all += part;
        if ((p.revents & POLLHUP) || msLeft(deadline) == 0) {
            break;
        }
    }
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
            received += takeInput(line->port, written.size() - received.size());
        }
    }
    received += takeInput(line->port, written.size() - received.size());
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
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
        while (!(error = line->port.input(last)) && msLeft(deadline) > 0) {
            pollfd p{static_cast<int>(line->port.nativeHandle()), POLLIN, 0};
            ::poll(&p, 1, std::min(msLeft(deadline), 100));
        }
        if (error.status != serial::Status::DeviceGone) {
            std::abort();  // a pulled cable must be noticed
        }
        line = std::make_unique<Line>();
    }
    return 0;
}
