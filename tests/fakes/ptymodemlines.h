#pragma once

#include <functional>

// Modem control lines for pseudo-terminals, which have none (the kernel refuses their requests
// with ENOTTY). Linked into a test executable, this library's ioctl stands in front of the C
// library's: a modem-line request that the kernel refuses is answered from a per-descriptor
// copy of the lines instead, and every change of DTR is reported; every other request goes on
// to the real ioctl unchanged. So a test sees what QSerialPort::setDataTerminalReady does to a
// pseudo-terminal, and when.
namespace ptymodemlines {

// Called on the thread that changed DTR, inside the change, with its new state. Empty: none.
void setDtrObserver(std::function<void(bool on)> observer);

// Makes sure the stand-in is linked in: call it once from the test.
bool installed();

} // namespace ptymodemlines
