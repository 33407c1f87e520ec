/*
 * Steps DTR and RTS through a timed sequence, changing both in one call so they stay in between as
 * briefly as possible.
 */
#include "serial/serial_opt.h"

#include <chrono>
#include <thread>

namespace serial {

namespace {

void wait_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

void kav_set_reboot(SerialPort& ser, const std::string& mode, double delay_1, double delay_2) {
  if (!ser.is_open()) ser.open();
  if (mode == "download") {
    ser.set_dtr_rts(false, true);
    wait_seconds(delay_1);
    ser.set_dtr_rts(true, false);
    wait_seconds(delay_2);
  } else if (mode == "run") {
    // This sequence has fixed waits; delay_1 and delay_2 apply to "download" only.
    ser.set_dtr_rts(false, true);
    wait_seconds(0.2);
    ser.set_dtr_rts(false, false);
    wait_seconds(0.1);
  }
}

}  // namespace serial
