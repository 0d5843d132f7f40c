// Simulated keystrokes into whatever window has the keyboard focus: the last way
// of writing, for inputs that offer no accessible write or ignore it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/keyboard/clipboard.h"

namespace selection_helper::keyboard {

// The window that has the keyboard focus: its process, and a number that tells it from
// the process's other windows (0 where the display cannot tell them apart).
struct KeyboardFocus {
  std::int32_t pid = 0;
  std::uint64_t window = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // The process whose window has the keyboard focus, when the display tells.
  virtual std::optional<std::int32_t> focusedProcess() = 0;
  // The window that has the keyboard focus, when the display tells.
  virtual std::optional<KeyboardFocus> keyboardFocus() {
    const std::optional<std::int32_t> pid = focusedProcess();
    if (!pid) return std::nullopt;
    return KeyboardFocus{*pid, 0};
  }
  // From now on keys go out only while `window` (a KeyboardFocus::window) has the
  // keyboard focus, checked in one step with sending them where the display allows it:
  // a focus that moves in between gets none, and type, eraseSelection and pressPaste
  // answer false.
  virtual void keepToWindow(std::uint64_t window) { (void)window; }
  // Whether keys held down now (a modifier the user holds) would change what the
  // keystrokes mean; such keystrokes must not be sent.
  virtual bool modifiersHeld() = 0;
  // Makes keys ready for the first characters of `codePoints`; returns how many of
  // them can be typed before keys must be made ready again (at least 1 unless the
  // keyboard cannot type the first one; 0 then).
  virtual std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) = 0;
  // Presses and releases the keys of codePoints[from, from + count), which prepare
  // made ready; returns once the display has taken them.
  virtual bool type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) = 0;
  // Presses and releases BackSpace: removes a selection without typing anything.
  virtual bool eraseSelection() = 0;
  // Whether pressPaste reaches the display whose clipboard openClipboard lends.
  virtual bool canPaste() { return false; }
  // Presses and releases Ctrl+V: pastes the clipboard over the selection.
  virtual bool pressPaste() { return false; }
  // The clipboard that pressPaste pastes from, where the keyboard has one of its own
  // (a compositor's session); nothing where the display's clipboard is used.
  virtual std::unique_ptr<Clipboard> ownClipboard() { return nullptr; }
  // Whether the keyboard has keys for every one of `codePoints`; those it has not can
  // only be pasted.
  virtual bool hasKeysFor(const std::vector<char32_t>& codePoints) {
    (void)codePoints;
    return true;
  }
  // Undoes every change to the keyboard made for typing. Only once the application
  // has taken every keystroke: it may look a key up when it handles it.
  virtual void restore() = 0;
  // Whether the keys go to a native Wayland window (a virtual keyboard), where some
  // toolkits read a key's character differently than on X11.
  virtual bool reachesWaylandWindow() const { return false; }
};

// The keyboard that reaches the focused window: XTest on an X11 display (and for
// XWayland windows), a virtual keyboard for native windows of a Wayland compositor
// that offers one and tells which window has the focus (sway). Nothing when no
// display can be reached or it cannot simulate keys.
std::unique_ptr<Keyboard> openKeyboard();

}  // namespace selection_helper::keyboard
