// The keyboards openKeyboard chooses between, and how it chooses.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/keyboard/compositor_focus.h"
#include "platform/keyboard/keyboard.h"

namespace selection_helper::keyboard {

// XTest on the X display named by DISPLAY; nothing without one.
std::unique_ptr<Keyboard> openX11Keyboard();
// A virtual keyboard on the Wayland compositor named by WAYLAND_DISPLAY; nothing when
// it cannot be reached or does not offer virtual keyboards. It cannot tell the focused
// process by itself.
std::unique_ptr<Keyboard> openWaylandKeyboard();

enum class KeyboardRoute {
  x11,                     // an X11 session, or a Wayland one whose compositor has no IPC
  x11CheckedByCompositor,  // an XWayland window has the focus
  wayland,                 // a native Wayland window or none has the focus
  none,                    // the compositor has IPC but did not answer: nothing is typed
};

// `compositorFocus` is asked only when the compositor has an IPC socket.
KeyboardRoute routeKeyboard(bool waylandSession, bool compositorHasIpc, const FocusAnswer& compositorFocus);

// A keyboard whose focused process is the compositor's focused window, and only
// while that window is of the kind the keyboard reaches (XWayland for XTest, native
// for the virtual keyboard). For XTest the X focus must name the same process too.
class CompositorCheckedKeyboard final : public Keyboard {
 public:
  using AskFocus = std::function<std::optional<FocusedWindow>()>;
  CompositorCheckedKeyboard(std::unique_ptr<Keyboard> inner, bool xwayland, AskFocus askFocus);

  std::optional<std::int32_t> focusedProcess() override;
  std::optional<KeyboardFocus> keyboardFocus() override;
  bool modifiersHeld() override { return inner_->modifiersHeld(); }
  std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) override {
    return inner_->prepare(codePoints, from);
  }
  bool type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) override {
    return inner_->type(codePoints, from, count);
  }
  bool eraseSelection() override { return inner_->eraseSelection(); }
  void restore() override { inner_->restore(); }
  bool reachesWaylandWindow() const override { return inner_->reachesWaylandWindow(); }

 private:
  std::unique_ptr<Keyboard> inner_;
  bool xwayland_;
  AskFocus askFocus_;
};

}  // namespace selection_helper::keyboard
