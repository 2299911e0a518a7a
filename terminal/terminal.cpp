#include "terminal.h"

namespace terminal {

Terminal::Terminal(Window& window, Desktop& desktop, serial::PortTable ports)
    : puerto(std::move(ports)),
      connection(window, desktop, puerto, decoder),
      transfer(window, desktop, puerto, decoder, connection),
      link(window, desktop) {}

}  // namespace terminal
