// Keystrokes through mutter's own remote desktop interface (GNOME on Wayland): keys
// of the seat's keymap, pressed for native Wayland windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/keyboard/keyboard.h"

namespace selection_helper::keyboard {

// The process whose window is the active one, when exactly one is; nothing otherwise.
using ActiveWindowProcess = std::function<std::optional<std::int32_t>()>;

// A remote desktop session of mutter's on a private connection to the session bus,
// for this run only: it ends with the keyboard, or with the connection when the
// helper is killed. Nothing when the session bus has no mutter offering one or the
// seat's keymap cannot be read. Mutter does not tell which window has the focus:
// `activeWindow` tells it, and nothing is typed while GNOME Shell shows its overview.
std::unique_ptr<Keyboard> openMutterKeyboard(ActiveWindowProcess activeWindow);

}  // namespace selection_helper::keyboard
