// The keys of the user's own keyboard layout that type a character, for keyboards
// that can press keys of the seat's keymap but not change it (mutter's remote
// desktop): which key, and which modifiers must be held with it.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace selection_helper::keyboard {

struct KeyStroke {
  std::uint32_t code = 0;  // evdev code
  bool shift = false;
  bool levelThree = false;  // AltGr
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The locks that change what a key types, as the seat has them now.
struct LockState {
  bool capsLock = false;
  bool numLock = false;
};

class LayoutKeys {
 public:
  // From a keymap in XKB's text format, as the compositor hands it to clients.
  static std::optional<LayoutKeys> fromText(const std::string& keymapText);
  // From layout names (tests, and the fallback of a session that names its layout).
  static std::optional<LayoutKeys> fromNames(const std::string& layout, const std::string& variant = {});

  // The key that types `c` in the first layout with `locks` as they are, with the
  // fewest modifiers; a line break is Return. Nothing when the layout has no such key
  // (such a character cannot be typed on this keyboard).
  std::optional<KeyStroke> strokeFor(char32_t c, const LockState& locks) const;
  std::uint32_t shiftCode() const { return shiftCode_; }
  std::uint32_t levelThreeCode() const { return levelThreeCode_; }

 private:
  struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
  };
  explicit LayoutKeys(xkb_keymap* keymap);

  std::shared_ptr<xkb_keymap> keymap_;
  std::uint32_t shiftCode_ = 0;       // evdev code of a key giving Shift; 0: none
  std::uint32_t levelThreeCode_ = 0;  // evdev code of a key giving the third level; 0: none
};

}  // namespace selection_helper::keyboard
