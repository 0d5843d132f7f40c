// The X server's keyboard as the keyboard's decisions see it (key_display.h): the XKB
// state and keymap, XTest keys, and the loan record on the root window.
#pragma once

#include <memory>

#include "platform/keyboard/key_display.h"

namespace selection_helper::keyboard {

// The display named by DISPLAY, with XTest and XKB; nothing without them.
std::unique_ptr<KeyDisplay> openX11KeyDisplay();

}  // namespace selection_helper::keyboard
