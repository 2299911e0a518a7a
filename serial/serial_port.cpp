// The parts of the component that are the same on every platform.
#include "serial_port.h"

namespace serial {

void SerialPort::setCommPort(std::int16_t number) {
    commPort_ = number;
}

std::string SerialPort::devicePathOf(std::int16_t number) const {
    if (number < 1 || number > static_cast<std::int16_t>(kPortCount)) {
        return {};
    }
    return table_[static_cast<std::size_t>(number - 1)];
}

}  // namespace serial
