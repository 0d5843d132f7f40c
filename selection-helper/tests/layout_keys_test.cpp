// The user's layout's keys for each character, with the locks as the seat has them:
// what mutter's remote desktop keyboard presses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/keyboard/layout_keys.h"
#include "platform/keyboard/seat_layout_keyboard.h"

namespace selection_helper::keyboard {
namespace {

// One expectation: under the named xkb layout with these locks, the character gives this stroke,
// or none when no key on the layout yields it.
struct Case {
  const char* layout;
  char32_t character;
  LockState locks;
  std::optional<KeyStroke> stroke;
};

// Each row builds its own LayoutKeys and compares the whole stroke, so a character reached by
// another key or with another flag fails the row. With Caps Lock on, 'a' becomes the shifted press
// of code 30, while '1' stays the plain press of code 2.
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
    // std::to_string prints the code point in decimal, so the trace for U+00DF reads "U+223"; the
    // lock words tell apart rows that share a character.
    SCOPED_TRACE(std::string(c.layout) + " U+" + std::to_string(static_cast<unsigned>(c.character)) +
                 (c.locks.capsLock ? " caps" : "") + (c.locks.numLock ? " num" : ""));
    const std::optional<LayoutKeys> keys = LayoutKeys::fromNames(c.layout);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->strokeFor(c.character, c.locks), c.stroke);
  }
}

// The keymap text is built from the de names, so the text form must give the same '@' stroke that
// the name-based table expects; text such as "not a keymap" gives nothing.
TEST(LayoutKeys, ReadsTheKeymapTextACompositorSendsAndRefusesAnythingElse) {
  EXPECT_FALSE(LayoutKeys::fromText("not a keymap"));
  // XKB_CONTEXT_NO_ENVIRONMENT_NAMES keeps the empty variant and options from being filled in from
  // the caller's XKB_DEFAULT_* variables.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", "de", "", nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::optional<LayoutKeys> keys = LayoutKeys::fromText(text);
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  ASSERT_TRUE(keys);
  // Shift's code in a text keymap is 42, the value that kShift below relies on in the seat tests.
  EXPECT_EQ(keys->shiftCode(), 42u);
  EXPECT_EQ(keys->strokeFor(U'@', {}), (KeyStroke{16, false, true}));
}

// Builds the evdev/pc105 keymap for a layout and variant and returns it as XKB text v1, the form
// useKeymap is given; an empty variant picks the layout's default.
std::string keymapText(const char* layout, const char* variant = "") {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", layout, variant, nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* raw = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string text(raw);
  std::free(raw);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return text;
}

// The compositor's side: records every key event, refuses from a given one on.
class RecordingKeyboard final : public SeatLayoutKeyboard {
 public:
  // The keymap is loaded in the constructor; if useKeymap refuses it, the test is marked failed
  // but the object is still made.
  explicit RecordingKeyboard(const char* layout, const char* variant = "") {
    EXPECT_TRUE(useKeymap(keymapText(layout, variant)));
  }
  std::optional<std::int32_t> focusedProcess() override { return 1; }
  bool modifiersHeld() override { return false; }

  // Each accepted event as a key code and a pressed flag, in send order; refused events are never
  // recorded.
  std::vector<std::pair<std::uint32_t, bool>> events;
  // The locks that lockState reports; nullopt stands for locks that cannot be read.
  std::optional<LockState> locks = LockState{};
  // The number of recorded events after which every further event is refused; SIZE_MAX never
  // refuses.
  std::size_t refuseFrom = SIZE_MAX;
  std::optional<std::uint32_t> refusedCode;  // every event of this key is refused

 protected:
  // Events are taken one at a time, so a refused batch stays half sent: the events before the
  // refusal stay recorded and false is returned. Example: with refuseFrom 2, a batch of Shift
  // press, A press and A release records the two presses and refuses the release.
  bool send(const std::vector<KeyEvent>& sent) override {
    for (const KeyEvent& event : sent) {
      if (events.size() >= refuseFrom || event.code == refusedCode) return false;
      events.emplace_back(event.code, event.pressed);
    }
    return true;
  }
  std::optional<LockState> lockState() override { return locks; }
};

std::vector<char32_t> characters(std::u32string_view text) { return {text.begin(), text.end()}; }

constexpr std::uint32_t kShift = 42;

// For "AB c!", Shift is pressed once around both A and B and released before the space, c goes
// unshifted, and Shift comes back only around '!'. prepare must report all five characters ready
// before type runs.
TEST(SeatLayoutKeyboard, HoldsShiftOnlyAroundTheKeysThatNeedItAndReleasesItAtTheEnd) {
  RecordingKeyboard keyboard("us");
  const std::vector<char32_t> text = characters(U"AB c!");
  ASSERT_EQ(keyboard.prepare(text, 0), text.size());
  ASSERT_TRUE(keyboard.type(text, 0, text.size()));
  const std::vector<std::pair<std::uint32_t, bool>> expected{
      {kShift, true}, {30, true}, {30, false}, {48, true}, {48, false}, {kShift, false},
      {57, true}, {57, false}, {46, true}, {46, false},
      {kShift, true}, {2, true}, {2, false}, {kShift, false}};
  EXPECT_EQ(keyboard.events, expected);
}

TEST(SeatLayoutKeyboard, CapsLockTurnsTheShiftRound) {
  RecordingKeyboard keyboard("us");
  keyboard.locks = LockState{true, false};
  const std::vector<char32_t> text = characters(U"aB");
  ASSERT_EQ(keyboard.prepare(text, 0), 2u);
  ASSERT_TRUE(keyboard.type(text, 0, 2));
  const std::vector<std::pair<std::uint32_t, bool>> expected{
      {kShift, true}, {30, true}, {30, false}, {kShift, false}, {48, true}, {48, false}};
  EXPECT_EQ(keyboard.events, expected);
}

// Refusal comes before any key, whether the off-layout character is the 41st or the first, or the
// locks cannot be read: prepare readies nothing, type fails and no event is sent.
TEST(SeatLayoutKeyboard, RefusesBeforeAnyKeyWhatItCannotTypeWhole) {
  struct Case {
    const char* what;
    std::u32string text;
    std::optional<LockState> locks;
  };
  const Case cases[] = {
      {"off the layout at the end of a long text", std::u32string(40, U'a') + U"é", LockState{}},
      {"an emoji first", U"👍 ok", LockState{}},
      {"the locks unknown", U"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingKeyboard keyboard("us");
    keyboard.locks = c.locks;
    EXPECT_EQ(keyboard.prepare(characters(c.text), 0), 0u);
    EXPECT_FALSE(keyboard.type(characters(c.text), 0, 1));
    EXPECT_TRUE(keyboard.events.empty());
  }
}

// prepare readies only a first stretch of the 40 characters, more than none and fewer than all.
// type refuses one character past that stretch, and the next prepare starts where the stretch
// ended and covers the rest. Each 'x' is one press and one release with no Shift, so 40 characters
// give 80 events.
TEST(SeatLayoutKeyboard, TypesLongTextsInStretchesEachWithinWhatWasPrepared) {
  RecordingKeyboard keyboard("us");
  const std::vector<char32_t> text(40, U'x');
  const std::size_t first = keyboard.prepare(text, 0);
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, text.size());
  EXPECT_FALSE(keyboard.type(text, 0, first + 1));
  ASSERT_TRUE(keyboard.type(text, 0, first));
  EXPECT_EQ(keyboard.prepare(text, first), text.size() - first);
  ASSERT_TRUE(keyboard.type(text, first, text.size() - first));
  EXPECT_EQ(keyboard.events.size(), 2 * text.size());
}

// hasKeysFor only asks: é has no key on us but has one on fr, an emoji has none on us, and no
// event is sent.
TEST(SeatLayoutKeyboard, TellsWhetherItHasKeysForEveryCharacter) {
  RecordingKeyboard keyboard("us");
  EXPECT_TRUE(keyboard.hasKeysFor(characters(U"The Quick 42!")));
  EXPECT_FALSE(keyboard.hasKeysFor(characters(U"thé")));
  EXPECT_FALSE(keyboard.hasKeysFor(characters(U"ok 👍")));
  EXPECT_TRUE(RecordingKeyboard("fr").hasKeysFor(characters(U"thé")));
  EXPECT_TRUE(keyboard.events.empty());
}

// Paste must be Control pressed, the layout's V key pressed and released, then Control released,
// whatever the locks say.
TEST(SeatLayoutKeyboard, PastesWithControlAndTheLayoutsKeyForVAlwaysReleasingControl) {
  constexpr std::uint32_t kControl = 29;
  const struct {
    const char* layout;
    const char* variant;
    bool capsLock;
    std::uint32_t v;
  } layouts[] = {{"us", "", false, 47},
                 // Caps Lock adds no Shift: Ctrl+Shift+V is another shortcut.
                 {"us", "", true, 47},
                 // V where the layout has it.
                 {"us", "dvorak", false, 52}};
  for (const auto& l : layouts) {
    RecordingKeyboard keyboard(l.layout, l.variant);
    keyboard.locks = LockState{l.capsLock, false};
    ASSERT_TRUE(keyboard.pressPaste());
    const std::vector<std::pair<std::uint32_t, bool>> expected{
        {kControl, true}, {l.v, true}, {l.v, false}, {kControl, false}};
    EXPECT_EQ(keyboard.events, expected) << l.layout << " " << l.variant;
  }
  // Every event of code 47 is refused, so pressPaste fails after Control's press, and Control's
  // release must still be recorded.
  RecordingKeyboard failing("us");
  failing.refusedCode = 47;
  EXPECT_FALSE(failing.pressPaste());
  const std::vector<std::pair<std::uint32_t, bool>> released{{kControl, true}, {kControl, false}};
  EXPECT_EQ(failing.events, released);
}

// The send fails while Shift is still down. restore must end by releasing Shift, and once nothing
// is held a second restore sends no event at all.
TEST(SeatLayoutKeyboard, AShiftLeftDownByAFailedSendIsReleasedByRestore) {
  RecordingKeyboard keyboard("us");
  const std::vector<char32_t> text = characters(U"AB");
  ASSERT_EQ(keyboard.prepare(text, 0), 2u);
  keyboard.refuseFrom = 2;  // Shift and the first key's press go through
  EXPECT_FALSE(keyboard.type(text, 0, 2));
  keyboard.refuseFrom = SIZE_MAX;
  keyboard.restore();
  ASSERT_FALSE(keyboard.events.empty());
  EXPECT_EQ(keyboard.events.back(), (std::pair<std::uint32_t, bool>{kShift, false}));
  keyboard.events.clear();
  keyboard.restore();
  EXPECT_TRUE(keyboard.events.empty());
}

}  // namespace
}  // namespace selection_helper::keyboard
