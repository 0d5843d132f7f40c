#include "platform/keyboard/keyboard_backends.h"

namespace selection_helper::keyboard {

KeyboardRoute routeKeyboard(bool waylandSession, bool compositorHasIpc, const FocusAnswer& compositorFocus) {
  if (!waylandSession || !compositorHasIpc) return KeyboardRoute::x11;
  if (!compositorFocus.answered) return KeyboardRoute::none;
  // With no window focused nothing is typed either way: the check before the first
  // key says so.
  if (compositorFocus.window && compositorFocus.window->xwayland) return KeyboardRoute::x11CheckedByCompositor;
  return KeyboardRoute::wayland;
}

CompositorCheckedKeyboard::CompositorCheckedKeyboard(std::unique_ptr<Keyboard> inner, bool xwayland,
                                                     AskFocus askFocus)
    : inner_(std::move(inner)), xwayland_(xwayland), askFocus_(std::move(askFocus)) {}

std::optional<std::int32_t> CompositorCheckedKeyboard::focusedProcess() {
  const std::optional<KeyboardFocus> focus = keyboardFocus();
  if (!focus) return std::nullopt;
  return focus->pid;
}

std::optional<KeyboardFocus> CompositorCheckedKeyboard::keyboardFocus() {
  const std::optional<FocusedWindow> focus = askFocus_();
  if (!focus || focus->xwayland != xwayland_) return std::nullopt;
  if (xwayland_ && inner_->focusedProcess() != focus->pid) return std::nullopt;
  // The compositor's container, which also tells the windows of one process apart.
  return KeyboardFocus{focus->pid, focus->id};
}

}  // namespace selection_helper::keyboard
