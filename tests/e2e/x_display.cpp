/*
 * Talks to an X server over xcb to find a visible window by its title and ask it to close. The
 * constructor connects and keeps the root window, whose direct children the search goes through.
 * The window id found there is what the close request takes. Connection and root are shared by all
 * calls, and the destructor disconnects.
 */
#include "x_display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace e2e {

namespace {

// xcb hands out replies the caller frees.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value) {
  return Reply<T>(value, &std::free);
}

}  // namespace

XDisplay::XDisplay(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr)) {
  if (xcb_connection_has_error(connection_)) {
    // xcb_connect returns an object even on failure, and the destructor does not run when the
    // constructor throws, so it is released here.
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot reach the X display " + name);
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

XDisplay::~XDisplay() {
  xcb_disconnect(connection_);
}

std::uint32_t XDisplay::atom(const char* name) {
  auto answer = reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!answer) throw std::runtime_error(std::string("no atom ") + name);
  return answer->atom;
}

std::optional<std::uint32_t> XDisplay::find_window(const std::string& title) {
  auto tree = reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    auto attributes = reply(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
    // A window can vanish after the tree was read, which leaves no reply; it is skipped like an
    // unmapped one.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    // The length 1024 counts 32-bit units, so up to 4096 bytes of the title are read.
    auto name = reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!name) continue;
    const std::string text(static_cast<const char*>(xcb_get_property_value(name.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    if (text.find(title) != std::string::npos) return children[i];
  }
  return std::nullopt;
}

void XDisplay::close_window(std::uint32_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // xcb buffers requests; without the flush the message could stay unsent.
  xcb_flush(connection_);
}

}  // namespace e2e
