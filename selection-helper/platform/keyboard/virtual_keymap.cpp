#include "platform/keyboard/virtual_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>

namespace selection_helper::keyboard {
namespace {

constexpr std::uint32_t kEvdevOffset = 8;  // XKB key codes are evdev codes plus 8

std::vector<std::uint32_t> makeCharacterKeyCodes() {
  std::vector<std::uint32_t> codes;
  const auto span = [&codes](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t code = first; code <= last; ++code) codes.push_back(code);
  };
  // Only the keys that type text on a US layout: a browser that maps a character it
  // does not know to the key's US meaning then sees a letter or a digit, never F5
  // (reload) or a key of the keypad.
  span(2, 13);   // 1 .. =
  span(16, 27);  // q .. ]
  span(30, 41);  // a .. `
  span(43, 53);  // \ .. /
  span(86, 86);  // the key between left Shift and z on ISO keyboards
  return codes;
}

std::string keyName(std::uint32_t evdevCode) { return "<K" + std::to_string(evdevCode) + ">"; }

std::string keysymName(std::uint32_t keysym) {
  char name[64] = {};
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return {};
  return name;
}

}  // namespace

const std::vector<std::uint32_t>& characterKeyCodes() {
  static const std::vector<std::uint32_t> codes = makeCharacterKeyCodes();
  return codes;
}

std::uint32_t keysymOf(char32_t c) {
  if (c == U'\n') return XKB_KEY_Return;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  const xkb_keysym_t sym = xkb_utf32_to_keysym(c);
  return sym == XKB_KEY_NoSymbol ? 0 : sym;
}

VirtualKeys::VirtualKeys(std::vector<std::uint32_t> codes) : codes_(std::move(codes)) {
  std::erase(codes_, kBackSpaceCode);
}

std::size_t VirtualKeys::prepare(const std::vector<char32_t>& characters, std::size_t from,
                                 bool& changed) {
  changed = false;
  std::set<std::uint32_t> inStretch;
  std::size_t count = 0;
  for (std::size_t i = from; i < characters.size(); ++i, ++count) {
    const char32_t c = characters[i];
    if (keysymOf(c) == 0) break;
    if (auto held = keyOf_.find(c); held != keyOf_.end()) {
      inStretch.insert(held->second);
      continue;
    }
    const std::optional<std::uint32_t> code = freeKey(inStretch);
    if (!code) break;
    if (auto old = holds_.find(*code); old != holds_.end()) keyOf_.erase(old->second);
    holds_[*code] = c;
    keyOf_[c] = *code;
    std::erase(given_, *code);
    given_.push_back(*code);
    inStretch.insert(*code);
    changed = true;
  }
  return count;
}

std::optional<std::uint32_t> VirtualKeys::freeKey(const std::set<std::uint32_t>& inStretch) const {
  for (std::uint32_t code : codes_) {
    if (!holds_.contains(code)) return code;
  }
  for (std::uint32_t code : given_) {
    if (!inStretch.contains(code)) return code;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> VirtualKeys::keyOf(char32_t c) const {
  auto found = keyOf_.find(c);
  if (found == keyOf_.end()) return std::nullopt;
  return found->second;
}

std::string VirtualKeys::keymapText() const {
  // Self-contained: the applications compile it with their own XKB library and may
  // have no XKB data files to include from.
  std::string keycodes = "xkb_keycodes \"orvo\" {\n  minimum = 8;\n  maximum = 255;\n";
  std::string symbols = "xkb_symbols \"orvo\" {\n";
  const auto add = [&](std::uint32_t code, std::uint32_t keysym) {
    keycodes += "  " + keyName(code) + " = " + std::to_string(code + kEvdevOffset) + ";\n";
    symbols += "  key " + keyName(code) + " { [ " + keysymName(keysym) + " ] };\n";
  };
  add(kBackSpaceCode, XKB_KEY_BackSpace);
  for (const auto& [code, c] : holds_) add(code, keysymOf(c));
  keycodes += "};\n";
  symbols += "};\n";
  return "xkb_keymap {\n" + keycodes +
         "xkb_types \"orvo\" {\n  type \"ONE_LEVEL\" {\n    modifiers = none;\n"
         "    level_name[Level1] = \"Any\";\n  };\n};\n"
         "xkb_compatibility \"orvo\" {\n};\n" +
         symbols + "};\n";
}

}  // namespace selection_helper::keyboard
