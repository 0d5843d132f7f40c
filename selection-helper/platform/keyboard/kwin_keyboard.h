// Keystrokes through KWin's fake input (KDE on Wayland): keys of the seat's keymap,
// pressed for native Wayland windows. KWin offers fake input and the key states only to
// programs that an installed .desktop file authorizes for both
// (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_kwin_keystate; `cmake
// --install` puts one in place for the installed program).
#pragma once

#include <memory>

#include "platform/keyboard/keyboard.h"

namespace selection_helper::keyboard {

// Nothing when the compositor named by WAYLAND_DISPLAY offers this program no fake
// input, the session bus has no KWin to ask for the active window, or the seat's
// keymap cannot be read.
std::unique_ptr<Keyboard> openKwinKeyboard();

}  // namespace selection_helper::keyboard
