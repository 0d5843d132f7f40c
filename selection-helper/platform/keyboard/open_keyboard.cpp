#include <cstdlib>

#include "platform/atspi/active_window.h"
#include "platform/keyboard/keyboard_backends.h"
#include "platform/keyboard/kwin_keyboard.h"
#include "platform/keyboard/mutter_keyboard.h"

namespace selection_helper::keyboard {
namespace {

// One IPC exchange per check; a compositor slower than this is taken as not telling.
constexpr std::chrono::milliseconds kAskTimeout{1000};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::unique_ptr<Keyboard> openKeyboard() {
  const bool waylandSession = !environment("WAYLAND_DISPLAY").empty();
  const std::string socket = environment("SWAYSOCK");
  const auto ask = [socket] { return askFocusedWindow(socket, kAskTimeout).window; };
  const bool hasIpc = !socket.empty();
  if (waylandSession && !hasIpc) {
    // A compositor without sway's IPC: an XWayland window that has the X focus takes
    // XTest's keys; otherwise mutter's remote desktop or KWin's fake input types, by
    // what the session offers; otherwise XTest as before, which types into no native
    // window.
    std::unique_ptr<Keyboard> x11 = openX11Keyboard();
    if (x11 && x11->focusedProcess()) return x11;
    if (std::unique_ptr<Keyboard> mutter = openMutterKeyboard(atspi::activeWindowProcess)) return mutter;
    if (std::unique_ptr<Keyboard> kwin = openKwinKeyboard()) return kwin;
    return x11;
  }
  const KeyboardRoute route = routeKeyboard(
      waylandSession, hasIpc, waylandSession && hasIpc ? askFocusedWindow(socket, kAskTimeout) : FocusAnswer{});
  std::unique_ptr<Keyboard> inner;
  switch (route) {
    case KeyboardRoute::x11:
      return openX11Keyboard();
    case KeyboardRoute::none:
      return nullptr;
    case KeyboardRoute::x11CheckedByCompositor:
      inner = openX11Keyboard();
      break;
    case KeyboardRoute::wayland:
      inner = openWaylandKeyboard();
      break;
  }
  if (!inner) return nullptr;
  return std::make_unique<CompositorCheckedKeyboard>(
      std::move(inner), route == KeyboardRoute::x11CheckedByCompositor, ask);
}

}  // namespace selection_helper::keyboard
