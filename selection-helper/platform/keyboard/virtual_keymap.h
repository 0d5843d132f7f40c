// The keys of a keyboard made up for typing: which key carries which character, and
// the keymap text that describes them to the display server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace selection_helper::keyboard {

// Evdev codes of the keys that type text. No function, modifier, Escape, Tab, Enter,
// space, keypad or lock key: an application may read a key's code as well as its
// character.
const std::vector<std::uint32_t>& characterKeyCodes();
// The evdev code of BackSpace, which the keymap always holds.
constexpr std::uint32_t kBackSpaceCode = 14;

class VirtualKeys {
 public:
  explicit VirtualKeys(std::vector<std::uint32_t> codes = characterKeyCodes());

  // Gives keys to the characters from `from` on, as many as can be typed without a
  // key of this stretch changing its character; returns how many (0 when the first
  // cannot be typed). `changed` tells whether any key got a new character.
  std::size_t prepare(const std::vector<char32_t>& characters, std::size_t from, bool& changed);
  // The evdev code of the key carrying `c`, when one does.
  std::optional<std::uint32_t> keyOf(char32_t c) const;
  // The keymap (XKB text format) of the keys as they are now.
  std::string keymapText() const;

 private:
  std::optional<std::uint32_t> freeKey(const std::set<std::uint32_t>& inStretch) const;

  std::vector<std::uint32_t> codes_;
  std::map<char32_t, std::uint32_t> keyOf_;
  std::map<std::uint32_t, char32_t> holds_;
  // Codes in the order they last got a character: the oldest is reused first.
  std::vector<std::uint32_t> given_;
};

// The keysym that types `c` (Return for a line break); 0 when there is none.
std::uint32_t keysymOf(char32_t c);

}  // namespace selection_helper::keyboard
