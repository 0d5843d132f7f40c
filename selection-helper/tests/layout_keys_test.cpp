// The user's layout's keys for each character, with the locks as the seat has them:
// what mutter's remote desktop keyboard presses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keyboard/layout_keys.h"

namespace selection_helper::keyboard {
namespace {

struct Case {
  const char* layout;
  char32_t character;
  LockState locks;
  std::optional<KeyStroke> stroke;
};

TEST(LayoutKeys, ChoosesTheKeyAndModifiersThatTypeEachCharacterWithTheLocksAsTheyAre) {
  const Case cases[] = {
      {"us", U'a', {}, KeyStroke{30, false, false}},
      {"us", U'A', {}, KeyStroke{30, true, false}},
      {"us", U'!', {}, KeyStroke{2, true, false}},
      {"us", U' ', {}, KeyStroke{57, false, false}},
      {"us", U'\n', {}, KeyStroke{28, false, false}},
      // Caps Lock turns letters round, and only letters.
      {"us", U'a', {true, false}, KeyStroke{30, true, false}},
      {"us", U'A', {true, false}, KeyStroke{30, false, false}},
      {"us", U'1', {true, false}, KeyStroke{2, false, false}},
      // Num Lock gives the keypad digits, but the main row is preferred.
      {"us", U'5', {false, true}, KeyStroke{6, false, false}},
      // Off the layout: nothing, never a near key.
      {"us", U'\u00e9', {}, std::nullopt},
      {"us", U'\U0001F44D', {}, std::nullopt},
      {"de", U'z', {}, KeyStroke{21, false, false}},
      {"de", U'\u00df', {}, KeyStroke{12, false, false}},
      {"de", U'@', {}, KeyStroke{16, false, true}},
      {"de", U'\u00c4', {true, false}, KeyStroke{40, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " U+" + std::to_string(static_cast<unsigned>(c.character)) +
                 (c.locks.capsLock ? " caps" : "") + (c.locks.numLock ? " num" : ""));
    const std::optional<LayoutKeys> keys = LayoutKeys::fromNames(c.layout);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->strokeFor(c.character, c.locks), c.stroke);
  }
}

TEST(LayoutKeys, ReadsTheKeymapTextACompositorSendsAndRefusesAnythingElse) {
  EXPECT_FALSE(LayoutKeys::fromText("not a keymap"));
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", "de", "", nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::optional<LayoutKeys> keys = LayoutKeys::fromText(text);
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->shiftCode(), 42u);
  EXPECT_EQ(keys->strokeFor(U'@', {}), (KeyStroke{16, false, true}));
}

}  // namespace
}  // namespace selection_helper::keyboard
