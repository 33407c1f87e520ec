#pragma once

#include <string>

#include "serial/serial_port.h"

namespace serial {

// Resets the module through the adapter's DTR and RTS lines, opening the
// port first if it is closed. "download" starts the ROM boot-loader, "run"
// the firmware from flash; any other mode only opens the port. The waits are
// in seconds.
void kav_set_reboot(SerialPort& ser, const std::string& mode = "download", double delay_1 = 0.2, double delay_2 = 0.1);

}  // namespace serial
