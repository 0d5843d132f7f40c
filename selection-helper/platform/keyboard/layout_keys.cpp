#include "platform/keyboard/layout_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <cstdarg>

namespace selection_helper::keyboard {
namespace {

// Evdev codes are XKB's key codes less 8.
constexpr std::uint32_t kEvdevOffset = 8;

struct ContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

std::unique_ptr<xkb_context, ContextDeleter> newContext() {
  std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  // The helper's only channel is its reply: a keymap it cannot read is an answer, not
  // a line on standard error.
  if (context) xkb_context_set_log_fn(context.get(), [](xkb_context*, xkb_log_level, const char*, va_list) {});
  return context;
}

// The first key whose plain first-level symbol is `keysym`.
std::uint32_t codeOfKeysym(xkb_keymap* keymap, xkb_keysym_t keysym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) == 1 && syms[0] == keysym &&
        code >= kEvdevOffset) {
      return code - kEvdevOffset;
    }
  }
  return 0;
}

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

}  // namespace

LayoutKeys::LayoutKeys(xkb_keymap* keymap) : keymap_(keymap, KeymapDeleter{}) {
  shiftCode_ = codeOfKeysym(keymap, XKB_KEY_Shift_L);
  levelThreeCode_ = codeOfKeysym(keymap, XKB_KEY_ISO_Level3_Shift);
}

std::optional<LayoutKeys> LayoutKeys::fromText(const std::string& keymapText) {
  auto context = newContext();
  if (!context) return std::nullopt;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(context.get(), keymapText.data(), keymapText.size(),
                                                  XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return std::nullopt;
  return LayoutKeys(keymap);
}

std::optional<LayoutKeys> LayoutKeys::fromNames(const std::string& layout, const std::string& variant) {
  auto context = newContext();
  if (!context) return std::nullopt;
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return std::nullopt;
  return LayoutKeys(keymap);
}

std::optional<KeyStroke> LayoutKeys::strokeFor(char32_t c, const LockState& locks) const {
  xkb_keymap* keymap = keymap_.get();
  std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap));
  if (!state) return std::nullopt;
  const xkb_mod_mask_t shift = maskOf(keymap, XKB_MOD_NAME_SHIFT);
  // The third level's key sets the modifier the keymap maps it to; asked of the
  // keymap itself rather than assumed.
  xkb_mod_mask_t levelThree = 0;
  if (levelThreeCode_ != 0) {
    xkb_state_update_key(state.get(), levelThreeCode_ + kEvdevOffset, XKB_KEY_DOWN);
    levelThree = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
    state.reset(xkb_state_new(keymap));
    if (!state) return std::nullopt;
  }
  const xkb_mod_mask_t locked =
      (locks.capsLock ? maskOf(keymap, XKB_MOD_NAME_CAPS) : 0) | (locks.numLock ? maskOf(keymap, XKB_MOD_NAME_NUM) : 0);
  const xkb_keysym_t wanted = c == U'\n' ? XKB_KEY_Return : XKB_KEY_NoSymbol;
  struct Choice {
    bool shift;
    bool levelThree;
  };
  const std::array<Choice, 4> choices{{{false, false}, {true, false}, {false, true}, {true, true}}};
  for (const Choice& choice : choices) {
    if ((choice.shift && (shift == 0 || shiftCode_ == 0)) || (choice.levelThree && levelThree == 0)) continue;
    const xkb_mod_mask_t depressed = (choice.shift ? shift : 0) | (choice.levelThree ? levelThree : 0);
    xkb_state_update_mask(state.get(), depressed, 0, locked, 0, 0, 0);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      if (code < kEvdevOffset) continue;
      const bool match = wanted != XKB_KEY_NoSymbol
                             ? xkb_state_key_get_one_sym(state.get(), code) == wanted
                             : xkb_state_key_get_utf32(state.get(), code) == static_cast<std::uint32_t>(c);
      if (match) return KeyStroke{code - kEvdevOffset, choice.shift, choice.levelThree};
    }
  }
  return std::nullopt;
}

}  // namespace selection_helper::keyboard
