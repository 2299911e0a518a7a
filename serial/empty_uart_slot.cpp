#include "empty_uart_slot.h"

#include <string>
#include <system_error>

namespace serial {
namespace {

// The 8250 family's nodes: /dev/ttyS0 is character device 4:64, the next slots follow it.
constexpr unsigned kUartMajor = 4;
constexpr unsigned kFirstUartMinor = 64;

}  // namespace

bool isEmptyUartSlot(const NodeFacts& facts) {
    if (!facts.answersSerialInfo || facts.uartType != 0) {
        return false;
    }
    switch (facts.uartCore) {
        case NodeFacts::UartCore::Yes:
            return true;
        case NodeFacts::UartCore::No:
            return false;
        case NodeFacts::UartCore::Unknown:
            break;
    }
    // Without sysfs, the device number tells an 8250 slot from the USB drivers' nodes.
    return facts.major == kUartMajor && facts.minor >= kFirstUartMinor;
}

NodeFacts::UartCore uartCoreServes(const std::filesystem::path& sysfs, unsigned major,
                                   unsigned minor) {
    const std::filesystem::path node =
        sysfs / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor));
    std::error_code error;
    if (!std::filesystem::exists(node, error)) {
        return NodeFacts::UartCore::Unknown;
    }
    return std::filesystem::exists(node / "uartclk", error) ? NodeFacts::UartCore::Yes
                                                            : NodeFacts::UartCore::No;
}

}  // namespace serial
