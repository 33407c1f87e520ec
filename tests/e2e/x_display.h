#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace e2e {

// A client of an X display that does what a window manager's close button
// does: find a top-level window by its title and ask it to close
// (WM_DELETE_WINDOW), so a test can close a program's window on Xvfb.
class XDisplay {
 public:
  // Throws std::runtime_error when the display cannot be reached.
  explicit XDisplay(const std::string& name);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // A mapped top-level window whose title holds `title`.
  std::optional<std::uint32_t> find_window(const std::string& title);
  void close_window(std::uint32_t window);

 private:
  std::uint32_t atom(const char* name);

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
};

}  // namespace e2e
