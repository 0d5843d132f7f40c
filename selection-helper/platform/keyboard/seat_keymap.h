// The keymap of the Wayland seat's keyboard, as the compositor hands it to every
// client: the user's own layout, which a keyboard that presses the seat's keys types with.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace selection_helper::keyboard {

// The keymap text (XKB format) of the first seat of the compositor named by
// WAYLAND_DISPLAY; nothing when it has no keyboard or does not answer within `timeout`.
std::optional<std::string> seatKeymap(std::chrono::milliseconds timeout);

}  // namespace selection_helper::keyboard
