// Whether a serial device node is a UART slot with no chip behind it. The 8250 driver makes a
// /dev/ttyS* node for every slot it was told of, whether or not a UART answers there; such a
// node opens, and what is written to it goes nowhere.
#pragma once

#include <filesystem>

namespace serial {

// What the kernel tells about an open node.
struct NodeFacts {
    // The node answered TIOCGSERIAL (a pty does not), and the type it gave: 0 is PORT_UNKNOWN.
    bool answersSerialInfo = false;
    int uartType = 0;
    // Whether the kernel's UART core serves the node. Only the UART core fills the type in from
    // the chip it found; usbserial (FTDI, CH340, CP210x, PL2303) and cdc_acm (boards) give
    // type 0 for every device they drive.
    enum class UartCore { Yes, No, Unknown };
    UartCore uartCore = UartCore::Unknown;
    // The node's device number, for when sysfs cannot say who serves it.
    unsigned major = 0;
    unsigned minor = 0;
};

bool isEmptyUartSlot(const NodeFacts& facts);

// Whether the UART core serves character device `major`:`minor`, from the attributes it gives
// every port it registers (uartclk among them) under `sysfs`, normally /sys. Unknown when sysfs
// does not list the device at all, as where it is not mounted.
NodeFacts::UartCore uartCoreServes(const std::filesystem::path& sysfs, unsigned major,
                                   unsigned minor);

}  // namespace serial
