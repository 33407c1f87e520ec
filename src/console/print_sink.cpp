/*
 * Stamps a slot's line with minute and second and passes it to the window's signal; the error text
 * goes unstamped.
 */
#include "console/print_sink.h"

#include "console/factory_test_ui_tool.h"
#include "console/time_prefix.h"

namespace console {

void _Print::write(const std::string& log, const std::string& err_msg) {
  Q_EMIT window_.SIGNAL_PRINT(pane_, QString::fromStdString(minute_second_prefix_now() + log),
                              QString::fromStdString(err_msg));
}

}  // namespace console
