// The typed write against a scripted input and keyboard: keys go only to the window
// noted at the first check, never before that check passes, and a run that nears its
// bound puts the keyboard back, then answers what the input shows.
#include "platform/atspi/typist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/atspi/call_failure.h"

namespace selection_helper::atspi {
namespace {

using Clock = std::chrono::steady_clock;
using keyboard::KeyboardFocus;
using namespace std::chrono_literals;

constexpr std::int32_t kPid = 7;
constexpr std::uint64_t kWindow = 100;
constexpr std::uint64_t kSecondWindow = 101;
const std::u16string kOriginal = u"fix teh typo";
constexpr TextRange kPhrase{4, 3};

// One application's input in window kWindow, the keyboard's focus, what keys do, and a
// clock that moves only when the typist waits (or a test moves it).
struct Desk {
  std::u16string text = kOriginal;
  std::int64_t start = 0, end = 0, caret = 0;  // selection and caret, UTF-16
  bool focused = true;                         // the input's FOCUSED state
  bool frameActive = true;
  std::optional<KeyboardFocus> keyboardFocus = KeyboardFocus{kPid, kWindow};
  bool modifiersHeld = false;
  std::u16string strayKeys;             // what reached another window
  std::u16string pending;               // keys the application has not handled yet
  Clock::time_point handlesKeysFrom{};  // ... which it does once the clock is there
  Clock::time_point now = Clock::time_point{} + 1h;
  std::vector<std::string> log;
  std::function<void(int batch)> afterBatch;  // lets a test move the focus part-way
  std::function<void(int batch)> beforeKeys;  // ... or right between the check and the keys
  bool checksWithKeys = false;                // the display checks the window as it sends
  std::optional<std::uint64_t> keptTo;
  int batches = 0;
  bool keysMissing = false;     // the keyboard's layout lacks a key the replacement needs
  bool clipboardSaves = false;  // the user's clipboard can be copied: a paste can go out
  std::string clipboard;        // what the paste puts in

  void handleKeys() {
    if (pending.empty() || now < handlesKeysFrom) return;
    text = text.substr(0, start) + pending + text.substr(end);
    start = end = caret = start + static_cast<std::int64_t>(pending.size());
    pending.clear();
  }
  int count(const std::string& call) const { return static_cast<int>(std::count(log.begin(), log.end(), call)); }
};

class DeskInput final : public TypingTarget {
 public:
  explicit DeskInput(Desk& desk) : desk_(desk) {}
  AXCode focus() override { return desk_.focused && desk_.frameActive ? kAXSuccess : kNoValue; }
  std::optional<std::int32_t> pid() override { return kPid; }
  AXCode read(TargetText& out) override {
    desk_.handleKeys();
    out = TargetText{desk_.text, true, desk_.start, desk_.end};
    return kAXSuccess;
  }
  std::optional<std::int64_t> caret(const std::u16string&) override { return desk_.caret; }
  AXCode select(const std::u16string&, TextRange range) override {
    desk_.log.push_back("select");
    desk_.start = range.location;
    desk_.end = desk_.caret = range.location + range.length;
    return kAXSuccess;
  }

 private:
  Desk& desk_;
};

class DeskKeyboard final : public keyboard::Keyboard {
 public:
  explicit DeskKeyboard(Desk& desk) : desk_(desk) {}
  std::optional<std::int32_t> focusedProcess() override {
    return desk_.keyboardFocus ? std::optional(desk_.keyboardFocus->pid) : std::nullopt;
  }
  std::optional<KeyboardFocus> keyboardFocus() override { return desk_.keyboardFocus; }
  bool modifiersHeld() override { return desk_.modifiersHeld; }
  std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) override {
    return codePoints.size() - from;
  }
  void keepToWindow(std::uint64_t window) override { desk_.keptTo = window; }
  bool type(const std::vector<char32_t>& codePoints, std::size_t from, std::size_t count) override {
    if (desk_.beforeKeys) desk_.beforeKeys(desk_.batches + 1);  // the batch about to go
    if (desk_.checksWithKeys && desk_.keptTo &&
        !(desk_.keyboardFocus && desk_.keyboardFocus->window == *desk_.keptTo)) {
      return false;
    }
    desk_.log.push_back("type");
    // Window 0: a display that cannot tell windows apart, here the input's own.
    const bool ours = desk_.keyboardFocus && (desk_.keyboardFocus->window == kWindow || desk_.keyboardFocus->window == 0);
    for (std::size_t i = from; i < from + count; ++i) {
      (ours ? desk_.pending : desk_.strayKeys).push_back(static_cast<char16_t>(codePoints[i]));
    }
    ++desk_.batches;
    if (desk_.afterBatch) desk_.afterBatch(desk_.batches);
    return true;
  }
  bool eraseSelection() override {
    desk_.log.push_back("erase");
    return true;
  }
  void restore() override {
    desk_.log.push_back("restore");
    desk_.now += 30ms;  // a round trip to the display
  }
  bool hasKeysFor(const std::vector<char32_t>&) override { return !desk_.keysMissing; }
  bool canPaste() override { return true; }
  bool pressPaste() override {
    desk_.log.push_back("paste");
    desk_.pending.assign(desk_.clipboard.begin(), desk_.clipboard.end());  // ASCII in these tests
    return true;
  }

 private:
  Desk& desk_;
};

class DeskClipboard final : public keyboard::Clipboard {
 public:
  explicit DeskClipboard(Desk& desk) : desk_(desk) {}
  bool save() override { return desk_.clipboardSaves; }
  bool offer(std::string_view utf8) override {
    desk_.clipboard = utf8;
    return true;
  }
  bool serve(double) override { return true; }
  void restore() override { desk_.log.push_back("clipboard back"); }

 private:
  Desk& desk_;
};

struct Outcome {
  AXCode code;
  Desk desk;
};

// Types `replacement` over "teh"; `arrange` scripts the desk (the selection starts
// at the phrase unless it changes that).
template <typename Arrange>
Outcome typeOver(const std::u16string& replacement, Arrange arrange, Clock::duration boundIn = 1h) {
  Outcome run{kFailure, Desk{}};
  Desk& desk = run.desk;
  desk.start = kPhrase.location;
  desk.end = desk.caret = kPhrase.location + kPhrase.length;
  arrange(desk);
  DeskInput input(desk);
  DeskKeyboard keys(desk);
  TypistSetup setup;
  setup.characters.assign(replacement.begin(), replacement.end());
  setup.boundEnd = desk.now + boundIn;
  setup.sleep = [&desk](double seconds) {
    desk.now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  setup.now = [&desk] { return desk.now; };
  setup.keysGoOut = [&desk] { desk.log.push_back("keys go out"); };
  setup.openClipboard = [&desk] { return std::make_unique<DeskClipboard>(desk); };
  run.code = typeReplacementInto(input, keys, TypedReplacement{kOriginal, kPhrase, replacement}, std::move(setup));
  desk.afterBatch = nullptr;
  desk.handleKeys();  // what the application makes of the keys in the end
  return run;
}

const std::u16string kLong(40, u'x');      // three batches
const std::u16string kVeryLong(100, u'y');  // more than may go out unshown

TEST(Typist, KeysGoOnlyToTheWindowNotedAtTheFirstCheck) {
  const struct {
    const char* what;
    std::function<void(Desk&)> arrange;
    AXCode expected;
    int batchesTyped;
  } cases[] = {
      {"all in place", [](Desk&) {}, kAXSuccess, 3},
      {"another application has the keyboard", [](Desk& d) { d.keyboardFocus = KeyboardFocus{kPid + 1, 5}; },
       kNoValue, 0},
      {"the display cannot tell", [](Desk& d) { d.keyboardFocus.reset(); }, kNoValue, 0},
      {"the input is not focused", [](Desk& d) { d.focused = false; }, kNoValue, 0},
      {"its window is not active", [](Desk& d) { d.frameActive = false; }, kNoValue, 0},
      {"a modifier is held", [](Desk& d) { d.modifiersHeld = true; }, kCannotComplete, 0},
      {"a second window of the same application takes the keyboard after a batch",
       [](Desk& d) {
         d.afterBatch = [&d](int) { d.keyboardFocus = KeyboardFocus{kPid, kSecondWindow}; };
       },
       kNoValue, 1},
      {"the input's window goes inactive after a batch (windows not told apart)",
       [](Desk& d) {
         d.keyboardFocus = KeyboardFocus{kPid, 0};
         d.afterBatch = [&d](int) { d.frameActive = false; };
       },
       kNoValue, 1},
      {"the focus moves between the check and the second batch, which the display holds back",
       [](Desk& d) {
         d.checksWithKeys = true;
         d.beforeKeys = [&d](int batch) {
           if (batch == 2) d.keyboardFocus = KeyboardFocus{kPid, kSecondWindow};
         };
       },
       kNoValue, 1},
      {"the input loses the focus after a batch",
       [](Desk& d) {
         d.afterBatch = [&d](int) { d.focused = false; };
       },
       kNoValue, 1},
  };
  for (const auto& c : cases) {
    const Outcome run = typeOver(kLong, c.arrange);
    EXPECT_EQ(run.code, c.expected) << c.what;
    EXPECT_EQ(run.desk.count("type"), c.batchesTyped) << c.what;
    EXPECT_TRUE(run.desk.strayKeys.empty()) << c.what;
    if (c.expected == kAXSuccess) {
      EXPECT_EQ(run.desk.text, u"fix " + kLong + u" typo") << c.what;
    } else if (c.batchesTyped == 0) {
      EXPECT_EQ(run.desk.text, kOriginal) << c.what;
    } else {
      EXPECT_EQ(run.desk.text, u"fix " + kLong.substr(0, kTypedBatch * c.batchesTyped) + u" typo") << c.what;
    }
  }
}

TEST(Typist, AnInputWithoutTheKeyboardFocusKeepsEvenItsSelection) {
  const Outcome run = typeOver(u"the", [](Desk& d) {
    d.start = d.end = d.caret = 0;  // the selection would have to be set
    d.keyboardFocus = KeyboardFocus{kPid, kSecondWindow};
    d.frameActive = false;
  });
  EXPECT_EQ(run.code, kNoValue);
  EXPECT_EQ(run.desk.log, std::vector<std::string>{});
  EXPECT_EQ(run.desk.start, 0);
}

TEST(Typist, NearTheBoundItStopsPutsTheKeyboardBackAndAnswersWhatTheInputShows) {
  // The application handles keys only once `slow` has passed on the clock.
  const struct {
    const char* what;
    std::u16string replacement;
    Clock::duration boundIn;
    Clock::duration slow;
    AXCode expected;
    int batchesTyped;
    bool restored;
  } cases[] = {
      {"no time for a first key: nothing sent, a passing trouble", u"the", kStopBeforeBound - 1ms, 0s,
       kCannotComplete, 0, false},
      {"every key sent, shown only after the wait's end: replaced", u"the", kStopBeforeBound + 1ms,
       kStopBeforeBound - kAnswerBeforeBound + 20ms, kAXSuccess, 1, true},
      // No more batches go out than may stay unshown.
      {"keys never shown in time: a failure to be believed", kVeryLong, kStopBeforeBound + 1ms, 1h, kFailure,
       static_cast<int>(kUnshownBatches), true},
  };
  for (const auto& c : cases) {
    const Outcome run = typeOver(c.replacement, [&c](Desk& d) { d.handlesKeysFrom = d.now + c.slow; }, c.boundIn);
    EXPECT_EQ(run.code, c.expected) << c.what;
    EXPECT_EQ(run.desk.count("type"), c.batchesTyped) << c.what;
    EXPECT_EQ(run.desk.count("restore"), c.restored ? 1 : 0) << c.what;
    // From the first key on, the bound's own reply must not invite a second try either.
    EXPECT_EQ(run.desk.count("keys go out"), c.batchesTyped > 0 ? 1 : 0) << c.what;
  }
}

TEST(Typist, CutOffPartWayItAnswersAFailureAfterPuttingTheKeyboardBack) {
  const Outcome run = typeOver(
      kLong,
      [](Desk& d) {
        // The clock passes the last moment for keys while the first batch goes out.
        d.afterBatch = [&d](int) { d.now += 20ms; };
      },
      kStopBeforeBound + 10ms);
  EXPECT_EQ(run.code, kFailure);
  EXPECT_EQ(run.desk.count("type"), 1);
  EXPECT_EQ(run.desk.log.back(), "restore");
  EXPECT_EQ(run.desk.text, u"fix " + kLong.substr(0, kTypedBatch) + u" typo");
}

TEST(Typist, WhatTheLayoutHasNoKeysForIsPastedWhenTheClipboardCanBeLent) {
  // The layout's keys are asked, not the replacement's length: a short one is pasted too.
  const Outcome pasted = typeOver(u"the", [](Desk& d) {
    d.keysMissing = true;
    d.clipboardSaves = true;
  });
  EXPECT_EQ(pasted.code, kAXSuccess);
  EXPECT_EQ(pasted.desk.count("paste"), 1);
  EXPECT_EQ(pasted.desk.count("type"), 0);
  EXPECT_EQ(pasted.desk.text, u"fix the typo");
  EXPECT_EQ(pasted.desk.count("clipboard back"), 1);
  const Outcome typed = typeOver(u"the", [](Desk& d) { d.clipboardSaves = true; });
  EXPECT_EQ(typed.desk.count("paste"), 0);
  EXPECT_EQ(typed.desk.text, u"fix the typo");
}

TEST(TypableCharacters, RefusesWhatKeysWouldNotTypeAsText) {
  const struct {
    std::u16string text;
    bool multiLine;
    bool typable;
  } cases[] = {
      {u"caf\u00e9 \U0001F44D", false, true}, {u"a\nb", true, true}, {u"a\nb", false, false},
      {u"a\tb", true, false},                 {u"\u0085", true, false}, {u"a\xD800", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typableCharacters(c.text, c.multiLine).has_value(), c.typable);
  }
}

}  // namespace
}  // namespace selection_helper::atspi
