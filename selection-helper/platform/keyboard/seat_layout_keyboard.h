// A keyboard that presses keys of the seat's own keymap, as compositors that will not
// take a keymap from a client offer (mutter's remote desktop, KWin's fake input): each
// character is typed by the user's layout's key for it, with Shift or the third
// level's key pressed explicitly around it, and the locks as the compositor tells them.
// Characters off the layout are not typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/layout_keys.h"
#include "platform/keyboard/seat_keymap.h"

namespace selection_helper::keyboard {

struct KeyEvent {
  std::uint32_t code = 0;  // evdev code
  bool pressed = false;
};

class SeatLayoutKeyboard : public Keyboard {
 public:
  std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) override;
  bool type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) override;
  bool eraseSelection() override;
  bool hasKeysFor(const std::vector<char32_t>& codePoints) override;
  // Ctrl and the layout's key for "v".
  bool pressPaste() override;
  // No key of the user's is changed; only a modifier of the helper's may be down.
  void restore() override { setModifiers(false, false); }
  bool reachesWaylandWindow() const override { return true; }

 protected:
  // Makes the keys ready once the compositor takes keys: a Shift tap and its round
  // trip first (keys sent while the seat gets a new keyboard are lost), then the
  // seat's keymap read (on `display`, or on a connection of its own when nullptr),
  // then the locks. False when any of it fails.
  bool readyKeys(wl_display* display);
  // Types in the layout of `keymapText` (XKB text format); false when it is none.
  bool useKeymap(const std::string& keymapText);
  // Sends the events in this order; true once the compositor took every one.
  virtual bool send(const std::vector<KeyEvent>& events) = 0;
  // Caps Lock and Num Lock as the seat has them now; nothing when unknown.
  virtual std::optional<LockState> lockState() = 0;

 private:
  bool setModifier(std::uint32_t code, bool& down, bool wanted);
  bool setModifiers(bool shift, bool levelThree);

  std::optional<LayoutKeys> keys_;
  std::vector<KeyStroke> strokes_;
  std::size_t preparedFrom_ = 0;
  bool shiftDown_ = false;
  bool levelThreeDown_ = false;
};

}  // namespace selection_helper::keyboard
