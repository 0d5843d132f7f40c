// The keymap of the Wayland seat's keyboard, as the compositor hands it to every
// client: the user's own layout, which a keyboard that presses the seat's keys types with.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <optional>
#include <string>

namespace selection_helper::keyboard {

// The keymap text (XKB format) of the first seat of the compositor that `display` is
// connected to, or (nullptr) of the one named by WAYLAND_DISPLAY on a connection of its
// own: a compositor may take long over each new client. Nothing when the seat has no
// keyboard or the compositor does not answer within `timeout` for each exchange.
std::optional<std::string> seatKeymap(wl_display* display, std::chrono::milliseconds timeout);

}  // namespace selection_helper::keyboard
