// The X11 keyboard's decisions on a scripted XKB display: what is neutralised, which
// keys type a character in the active group, and what is put back.
#include "platform/keyboard/borrowing_keyboard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <set>

namespace selection_helper::keyboard {
namespace {

constexpr unsigned kShift = 0x01, kLock = 0x02, kControl = 0x04, kMod1 = 0x08, kNumLock = 0x10,
                   kMod3 = 0x20, kMod4 = 0x40, kMod5 = 0x80;
constexpr KeyCode8 kShiftCode = 50, kControlCode = 37, kBackSpaceCode = 22, kVCode = 55;
constexpr KeyCode8 kKeypadSeven = 10;  // types 7 with Num Lock: never to be used
const std::vector<KeyCode8> kEmptyCodes = {200, 201, 202};
constexpr KeySym32 kCyrillicIe = 0x6c5, kCyrillicEr = 0x6d2, kCyrillicU = 0x6d5;

// Two layouts: us in group 0, ru in group 1 (the keys of t, h and e).
struct KeyEntry {
  KeyCode8 code;
  std::vector<std::pair<KeySym32, KeySym32>> groups;  // plain, shifted per group
};
const std::vector<KeyEntry> kLayouts = {
    {28, {{'t', 'T'}, {kCyrillicIe, kCyrillicIe - 0x20}}},
    {43, {{'h', 'H'}, {kCyrillicEr, kCyrillicEr - 0x20}}},
    {26, {{'e', 'E'}, {kCyrillicU, kCyrillicU - 0x20}}},
    {38, {{'a', 'A'}}},  // one group: wraps into group 1
    {kShiftCode, {{0xffe1, 0xffe1}}},
    {kControlCode, {{0xffe3, 0xffe3}}},
    {kBackSpaceCode, {{0xff08, 0xff08}}},
    {kVCode, {{'v', 'V'}}},
};

struct Press {
  KeyCode8 code;
  unsigned mods;  // effective when pressed
  int group;
  KeySym32 sym;   // what the key typed then
};

class ScriptedDisplay final : public KeyDisplay {
 public:
  explicit ScriptedDisplay(XkbSnapshot start, std::optional<std::string> record = std::nullopt)
      : state_(start), record_(std::move(record)) {}

  // What the test reads after the keyboard is gone.
  struct World {
    XkbSnapshot state;
    bool sticky = true;
    bool twoKeysTurnsStickyOff = false;
    std::map<KeyCode8, KeySym32> remapped;
    std::set<KeyCode8> down;
    std::optional<std::string> record;
    std::vector<Press> presses;
  };
  std::shared_ptr<World> world = std::make_shared<World>();

  std::optional<XkbSnapshot> state() override { return world->state; }
  unsigned numLockMask() override { return kNumLock; }
  std::vector<KeyLevels> keys(int group, unsigned mods) override {
    std::vector<KeyLevels> keys;
    for (KeyCode8 code : kEmptyCodes) keys.push_back({code, true, false, 0, 0});
    keys.push_back({kKeypadSeven, false, true, (mods & kNumLock) ? KeySym32{'7'} : 0xff95, 0});
    for (const KeyEntry& entry : kLayouts) {
      const auto& [plain, shifted] = entry.groups[static_cast<std::size_t>(group) % entry.groups.size()];
      keys.push_back({entry.code, false, false, plain, shifted});
    }
    return keys;
  }
  KeyCode8 keycodeOf(KeySym32 keysym) override {
    for (const KeyEntry& entry : kLayouts) {
      for (const auto& [plain, shifted] : entry.groups) {
        if (plain == keysym || shifted == keysym) return entry.code;
      }
    }
    return 0;
  }
  void lockMods(unsigned affect, unsigned values) override {
    world->state.lockedMods = (world->state.lockedMods & ~affect) | (values & affect);
  }
  void latchMods(unsigned affect, unsigned values) override {
    world->state.latchedMods = (world->state.latchedMods & ~affect) | (values & affect);
  }
  void latchGroup(int group) override { world->state.latchedGroup = group; }
  std::optional<bool> stickyKeys() override { return world->sticky; }
  void setStickyKeys(bool on) override { world->sticky = on; }
  void setKeySym(KeyCode8 code, KeySym32 keysym) override {
    if (keysym == 0) world->remapped.erase(code);
    else world->remapped[code] = keysym;
  }
  void fakeKey(KeyCode8 code, bool press) override {
    XkbSnapshot& s = world->state;
    if (code == kShiftCode || code == kControlCode) {
      const unsigned mod = code == kShiftCode ? kShift : kControl;
      s.baseMods = press ? (s.baseMods | mod) : (s.baseMods & ~mod);
    } else if (press) {
      const unsigned mods = s.baseMods | s.latchedMods | s.lockedMods;
      const int group = (s.baseGroup + s.latchedGroup + s.lockedGroup) & 3;
      world->presses.push_back({code, mods, group, symOf(code, group, mods)});
      if (world->twoKeysTurnsStickyOff && s.baseMods != 0) world->sticky = false;
      s.latchedMods = 0;  // a key press uses latches up
      s.latchedGroup = 0;
    }
    if (press) world->down.insert(code);
    else world->down.erase(code);
  }
  std::vector<KeyCode8> keysDown() override { return {world->down.begin(), world->down.end()}; }
  bool sync() override { return true; }
  std::optional<std::string> loanRecord() override { return world->record; }
  void setLoanRecord(const std::string& record) override { world->record = record; }
  void clearLoanRecord() override { world->record.reset(); }
  std::optional<std::int32_t> focusedProcess() override { return 4242; }

  KeySym32 symOf(KeyCode8 code, int group, unsigned mods) const {
    if (auto mapped = world->remapped.find(code); mapped != world->remapped.end()) return mapped->second;
    for (const KeyEntry& entry : kLayouts) {
      if (entry.code != code) continue;
      const auto& [plain, shifted] = entry.groups[static_cast<std::size_t>(group) % entry.groups.size()];
      return (mods & kShift) ? shifted : plain;
    }
    return 0;
  }

 private:
  XkbSnapshot state_;
  std::optional<std::string> record_;

 public:
  void init() {
    world->state = state_;
    world->record = record_;
  }
};

KeyboardLoan borrowerNamed(std::int32_t pid) {
  KeyboardLoan loan;
  loan.pid = pid;
  loan.started = 7;
  return loan;
}

struct Keys {
  std::unique_ptr<BorrowingKeyboard> keyboard;
  std::shared_ptr<ScriptedDisplay::World> world;
};

Keys openOn(XkbSnapshot start, std::optional<std::string> record = std::nullopt,
            bool twoKeysTurnsStickyOff = false) {
  auto display = std::make_unique<ScriptedDisplay>(start, record);
  display->init();
  display->world->twoKeysTurnsStickyOff = twoKeysTurnsStickyOff;
  std::shared_ptr<ScriptedDisplay::World> world = display->world;
  // A pid no process has: the loan it writes is never taken for a live one's.
  return {std::make_unique<BorrowingKeyboard>(std::move(display), borrowerNamed(0x7ffffff0)), world};
}

// Types `text` as the typed write does: keys made ready, the modifier check before
// the batch, the keys.
bool typeAll(BorrowingKeyboard& keyboard, const std::u32string& text) {
  const std::vector<char32_t> characters(text.begin(), text.end());
  for (std::size_t done = 0; done < characters.size();) {
    const std::size_t count = keyboard.prepare(characters, done);
    if (count == 0 || keyboard.modifiersHeld() || !keyboard.type(characters, done, count)) return false;
    done += count;
  }
  return true;
}

std::u32string typedText(const std::vector<Press>& presses) {
  std::u32string text;
  for (const Press& press : presses) {
    if ((press.mods & ~(kShift | kNumLock)) != 0) {
      text += U'!';  // a shortcut, not a character
    } else {
      text += static_cast<char32_t>(xkb_keysym_to_utf32(press.sym));
    }
  }
  return text;
}

bool sameState(const XkbSnapshot& a, const XkbSnapshot& b) {
  return a.baseMods == b.baseMods && a.latchedMods == b.latchedMods && a.lockedMods == b.lockedMods &&
         a.baseGroup == b.baseGroup && a.latchedGroup == b.latchedGroup && a.lockedGroup == b.lockedGroup;
}

TEST(BorrowingKeyboard, LatchedAndLockedStatesAreOffWhileTypingAndComeBackExactly) {
  struct Case {
    const char* name;
    XkbSnapshot start;
  };
  const Case cases[] = {
      {"caps lock", {.lockedMods = kLock}},
      {"control locked by StickyKeys", {.lockedMods = kControl}},
      {"alt latched by StickyKeys", {.latchedMods = kMod1}},
      {"super locked", {.lockedMods = kMod4}},
      {"level 3 latched", {.latchedMods = kMod5}},
      {"level 5 locked", {.lockedMods = kMod3}},
      {"shift latched, control and caps locked", {.latchedMods = kShift, .lockedMods = kControl | kLock}},
      {"num lock stays on", {.lockedMods = kNumLock | kMod1}},
      {"second group latched", {.latchedGroup = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys keys = openOn(c.start);
    ASSERT_TRUE(typeAll(*keys.keyboard, U"The é7"));
    EXPECT_EQ(typedText(keys.world->presses), U"The é7");
    for (const Press& press : keys.world->presses) {
      EXPECT_EQ(press.mods & ~kShift, c.start.lockedMods & kNumLock);
      EXPECT_EQ(press.group, 0);
      EXPECT_NE(press.code, kKeypadSeven);
    }
    keys.keyboard->restore();
    EXPECT_TRUE(sameState(keys.world->state, c.start));
    EXPECT_TRUE(keys.world->remapped.empty());
    EXPECT_TRUE(keys.world->down.empty());
    EXPECT_FALSE(keys.world->record);
  }
}

TEST(BorrowingKeyboard, ModifierOrGroupHeldDownStopsBeforeAnyKey) {
  for (const XkbSnapshot held : {XkbSnapshot{.baseMods = kControl}, XkbSnapshot{.baseMods = kShift},
                                 XkbSnapshot{.baseMods = kMod5}, XkbSnapshot{.baseGroup = 1}}) {
    Keys keys = openOn(held);
    EXPECT_TRUE(keys.keyboard->modifiersHeld());
    EXPECT_FALSE(typeAll(*keys.keyboard, U"the"));
    EXPECT_TRUE(keys.world->presses.empty());
    keys.keyboard->restore();
    EXPECT_TRUE(sameState(keys.world->state, held));
    EXPECT_TRUE(keys.world->remapped.empty());
  }
  // Held Num Lock changes none of the keys typed.
  Keys keys = openOn({.baseMods = kNumLock});
  EXPECT_FALSE(keys.keyboard->modifiersHeld());
}

TEST(BorrowingKeyboard, TypesWithTheKeysOfTheActiveGroup) {
  Keys keys = openOn({.lockedGroup = 1});
  ASSERT_TRUE(typeAll(*keys.keyboard, U"еру the a"));
  EXPECT_EQ(typedText(keys.world->presses), U"еру the a");
  // Cyrillic letters of the active group on their own keys; the Latin ones, absent
  // from it, on spare keys; a key of one group types its character in any group.
  EXPECT_EQ(keys.world->presses[0].code, 28);
  EXPECT_EQ(keys.world->presses[4].code, 201);
  EXPECT_EQ(keys.world->presses.back().code, 38);
  for (const Press& press : keys.world->presses) EXPECT_EQ(press.group, 1);
  keys.keyboard->restore();
  EXPECT_TRUE(sameState(keys.world->state, XkbSnapshot{.lockedGroup = 1}));
  EXPECT_TRUE(keys.world->remapped.empty());
}

TEST(BorrowingKeyboard, GroupSwitchedAfterTheKeysWereChosenStopsTyping) {
  Keys keys = openOn({});
  const std::vector<char32_t> text = {U't', U'h', U'e'};
  ASSERT_EQ(keys.keyboard->prepare(text, 0), 3u);
  keys.world->state.lockedGroup = 1;
  EXPECT_TRUE(keys.keyboard->modifiersHeld());
}

TEST(BorrowingKeyboard, StickyKeysSwitchedOffByTypingComesBack) {
  Keys keys = openOn({.latchedMods = kControl}, std::nullopt, /*twoKeysTurnsStickyOff=*/true);
  ASSERT_TRUE(typeAll(*keys.keyboard, U"The"));
  EXPECT_FALSE(keys.world->sticky);
  keys.keyboard->restore();
  EXPECT_TRUE(keys.world->sticky);
  EXPECT_EQ(keys.world->state.latchedMods, kControl);
}

TEST(BorrowingKeyboard, RestoreIsSafeTwiceAndTheDestructorRestoresToo) {
  Keys keys = openOn({.lockedMods = kLock});
  ASSERT_TRUE(typeAll(*keys.keyboard, U"ÿø"));
  EXPECT_EQ(keys.world->remapped.size(), 2u);
  ASSERT_TRUE(keys.world->record);
  keys.world->down.insert(kShiftCode);  // cut off between a Shift press and its release
  keys.keyboard->restore();
  keys.keyboard->restore();
  EXPECT_EQ(keys.world->state.lockedMods, kLock);
  EXPECT_TRUE(keys.world->down.empty());
  EXPECT_TRUE(keys.world->remapped.empty());
  // Used again after a restore, then dropped without one.
  ASSERT_TRUE(typeAll(*keys.keyboard, U"ñ"));
  EXPECT_EQ(keys.world->state.lockedMods, 0u);
  std::shared_ptr<ScriptedDisplay::World> world = keys.world;
  keys.keyboard.reset();
  EXPECT_EQ(world->state.lockedMods, kLock);
  EXPECT_TRUE(world->remapped.empty());
  EXPECT_FALSE(world->record);
}

TEST(BorrowingKeyboard, WatchStartsOnceBeforeTheLoanIsWrittenAndLivesWithTheKeyboard) {
  auto display = std::make_unique<ScriptedDisplay>(XkbSnapshot{.lockedMods = kLock});
  display->init();
  std::shared_ptr<ScriptedDisplay::World> world = display->world;
  auto watched = std::make_shared<int>(0);  // what the watch holds: a pipe, in the program
  std::vector<bool> recordedBefore;
  auto keyboard = std::make_unique<BorrowingKeyboard>(std::move(display), borrowerNamed(0x7ffffff0),
                                                      [watched, world, &recordedBefore] {
                                                        ++*watched;
                                                        recordedBefore.push_back(world->record.has_value());
                                                      });
  ASSERT_TRUE(typeAll(*keyboard, U"ab"));
  keyboard->restore();
  ASSERT_TRUE(typeAll(*keyboard, U"é"));
  EXPECT_EQ(recordedBefore, std::vector<bool>{false});
  EXPECT_EQ(watched.use_count(), 2);
  keyboard.reset();
  EXPECT_EQ(watched.use_count(), 1);
}

TEST(BorrowingKeyboard, EraseAndPasteGoOutWithoutTheUsersLocks) {
  Keys keys = openOn({.lockedMods = kControl | kMod1});
  ASSERT_FALSE(keys.keyboard->modifiersHeld());
  ASSERT_TRUE(keys.keyboard->eraseSelection());
  ASSERT_TRUE(keys.keyboard->pressPaste());
  ASSERT_EQ(keys.world->presses.size(), 2u);
  EXPECT_EQ(keys.world->presses[0].mods, 0u);
  EXPECT_EQ(keys.world->presses[1].mods, kControl);
  keys.keyboard->restore();
  EXPECT_EQ(keys.world->state.lockedMods, kControl | kMod1);
}

TEST(KeyboardLoan, AKilledRunsLoanIsPutBackByTheNextKeyboard) {
  // A run that died with Caps Lock off, Alt unlatched, a key given a character and
  // Shift down.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  KeyboardLoan dead;
  dead.pid = child;
  dead.started = 1;
  dead.unlockedMods = kLock;
  dead.unlatchedMods = kMod1;
  dead.stickyKeys = true;
  dead.spareKeys = {201};
  dead.pressable = {kShiftCode, 28};
  auto display = std::make_unique<ScriptedDisplay>(XkbSnapshot{}, dead.encode());
  display->init();
  std::shared_ptr<ScriptedDisplay::World> world = display->world;
  world->remapped[201] = 0x10000e9;
  world->down = {kShiftCode, 99};  // 99: the user's own key, not the run's
  world->sticky = false;
  BorrowingKeyboard keyboard(std::move(display), borrowerNamed(0x7ffffff0));
  EXPECT_EQ(world->state.lockedMods, kLock);
  EXPECT_EQ(world->state.latchedMods, kMod1);
  EXPECT_TRUE(world->sticky);
  EXPECT_TRUE(world->remapped.empty());
  EXPECT_EQ(world->down, std::set<KeyCode8>{99});
  EXPECT_FALSE(world->record);
}

TEST(KeyboardLoan, ALiveRunsLoanIsLeftAndKeepsOthersOff) {
  const KeyboardLoan live = loanOfThisProcess();  // this test: a running process
  ASSERT_NE(live.started, 0u);
  KeyboardLoan record = live;
  record.unlockedMods = kLock;
  record.spareKeys = {200};
  Keys keys = openOn({}, record.encode());
  EXPECT_EQ(keys.world->state.lockedMods, 0u);
  EXPECT_EQ(keys.keyboard->prepare({U'x'}, 0), 0u);
  keys.world->state.lockedMods = kControl;
  EXPECT_TRUE(keys.keyboard->modifiersHeld());
  EXPECT_EQ(keys.world->state.lockedMods, kControl);
  EXPECT_EQ(keys.world->record, record.encode());
}

TEST(KeyboardLoan, RecordRoundTripsAndOnlyARecordIsTakenForOne) {
  KeyboardLoan loan;
  loan.pid = 12;
  loan.started = 345;
  loan.unlockedMods = kLock | kControl;
  loan.unlatchedGroup = -1;
  loan.stickyKeys = false;
  loan.spareKeys = {8, 255};
  EXPECT_EQ(KeyboardLoan::decode(loan.encode()), loan);
  for (const char* text :
       {"", "orvo-keyboard-loan/1", "something else", "orvo-keyboard-loan/1 pid=1 started=2 unlocked=0 unlatched=0 group=0 sticky=- spare=7 press=-",
        "orvo-keyboard-loan/1 pid=0 started=2 unlocked=0 unlatched=0 group=0 sticky=- spare=- press=-",
        "orvo-keyboard-loan/1 pid=1 started=2 unlocked=x unlatched=0 group=0 sticky=- spare=- press=-"}) {
    EXPECT_FALSE(KeyboardLoan::decode(text)) << text;
  }
}

TEST(BorrowingKeyboard, StoppedKeystrokesLeaveTheDisplayAlone) {
  // Stopping is for good in a process: checked in a child of its own.
  EXPECT_EXIT(
      {
        Keys keys = openOn({.lockedMods = kLock});
        const bool typed = typeAll(*keys.keyboard, U"a");
        stopKeystrokes(std::chrono::milliseconds(100));
        const bool after = keys.keyboard->type({U'a'}, 0, 1);
        keys.keyboard->restore();
        // The last step puts the loan back on its own connection; this one is left.
        _exit(typed && !after && keys.world->presses.size() == 1 && keys.world->record ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace selection_helper::keyboard
