// The typed write: when it is tried, what guards it, and how its answer is decided.
#include <gtest/gtest.h>

#include <functional>

#include "replace_selection.h"
#include "test_support.h"
#include "test_world.h"

namespace selection_helper {
namespace {

using testing::EditorWorld;
using testing::errorOf;
using testing::unavailable;
using testing::WriteEffect;

// Builds replaceSelection's arguments as a capture would have left them: pid 100
// (EditorWorld::kPid), and range {6, 5} over "world" in "hello world". Only the replacement
// varies.
ArgumentMap captured(std::string replacement = "there") {
  return {{"--pid", "100"},          {"--bundle-id", "com.example.editor"},
          {"--replacement-text", replacement}, {"--range-location", "6"},
          {"--range-length", "5"},   {"--role", "AXTextArea"}};
}

// A browser text area or a KDE editor: no accessible write at all.
void noAccessibleWrite(EditorWorld& w) {
  // Marks both the value and the selected-text attributes as not settable, so no accessible write
  // is made and typing is the only way left.
  w.field().settable["AXValue"] = {0, false};
  w.field().settable["AXSelectedText"] = {0, false};
}
// Firefox: every accessible write accepted, none shows.
void writesIgnored(EditorWorld& w) { w.field().effect.timing = WriteEffect::Timing::never; }
// Without typingCode 0, the fake refuses the typed write, as the "not typable" cases below show.
void typable(EditorWorld& w) { w.field().typingCode = 0; }

// When accessible writes are ignored, both of them are made first, and only then does typing run.
// accessibleWrites counts those two.
TEST(TypedWrite, ReplacesWhenNoAccessibleWriteShows) {
  struct Case {
    const char* name;
    std::function<void(EditorWorld&)> input;
    std::string replacement;
    std::u16string expected;
    std::size_t accessibleWrites;
  };
  const Case cases[] = {
      {"no accessible write", noAccessibleWrite, "there", u"hello there", 0},
      {"accessible writes ignored", writesIgnored, "there", u"hello there", 2},
      {"outside the BMP, combining mark", noAccessibleWrite, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD e\xCC\x81",
       u"hello \U0001F44D\U0001F3FD e\u0301", 0},
      {"empty replacement deletes", noAccessibleWrite, "", u"hello ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    c.input(world);
    typable(world);
    // The replacement arrives as a UTF-8 argument. The third case checks that an emoji with a
    // skin-tone modifier and an e with a combining mark reach the input unchanged as UTF-16.
    ASSERT_TRUE(replaceSelection(world.platform, captured(c.replacement)));
    EXPECT_EQ(world.text(), c.expected);
    EXPECT_EQ(world.field().writes.size(), c.accessibleWrites);
    // Exactly one typed write is made, and it carries the value and range the helper read ("hello
    // world", {6, 5}), which is what it expects the keys to replace.
    ASSERT_EQ(world.field().typed.size(), 1u);
    EXPECT_EQ(world.field().typed[0].value, u"hello world");
    EXPECT_EQ(world.field().typed[0].range, (TextRange{6, 5}));
  }
}

// A failure message lists each attempt that did not show as name:reason, in the order
// selected_text, value, typed. When no write can be made at all, the message is a different fixed
// sentence.
TEST(TypedWrite, FailuresAndTheirReplies) {
  struct Case {
    const char* name;
    std::function<void(EditorWorld&)> script;
    HelperError error;
  };
  const Case cases[] = {
      // A terminal, read-only text, or no keyboard to type with: the reply stays.
      {"not typable, no accessible write", noAccessibleWrite,
       unavailable("Focused input cannot be updated through Accessibility.")},
      {"not typable, accessible writes ignored", writesIgnored,
       unavailable("Failed to update the focused input (selected_text:not_reflected,value:not_reflected).")},
      {"typed, nothing arrives",
       [](EditorWorld& w) {
         noAccessibleWrite(w);
         typable(w);
         w.field().typingShows = false;
       },
       unavailable("Failed to update the focused input (typed:not_reflected).")},
      {"typed after ignored writes, nothing arrives",
       [](EditorWorld& w) {
         writesIgnored(w);
         typable(w);
         w.field().typingShows = false;
       },
       unavailable("Failed to update the focused input "
                   "(selected_text:not_reflected,value:not_reflected,typed:not_reflected).")},
      {"window lost the keyboard focus",
       [](EditorWorld& w) {
         noAccessibleWrite(w);
         // The fake's typing code reaches the reply as a reason: -25212 shows as noValue here, and
         // -25200 as failure in the next case.
         w.field().typingCode = -25212;
       },
       unavailable("Failed to update the focused input (typed:noValue).")},
      {"keystrokes stopped part-way",
       [](EditorWorld& w) {
         noAccessibleWrite(w);
         w.field().typingCode = -25200;
       },
       unavailable("Failed to update the focused input (typed:failure).")},
      {"permission withdrawn while typing",
       [](EditorWorld& w) {
         noAccessibleWrite(w);
         typable(w);
         // The permission is withdrawn only after the type call returns, so the keys do land. That
         // is why the loop skips the text check for this case.
         w.platform.afterCall = [&w](const std::string& call) {
           if (call.starts_with("type")) w.platform.withdrawPermission();
         };
       },
       HelperError::permissionRequired()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    c.script(world);
    EXPECT_EQ(errorOf(replaceSelection(world.platform, captured())), c.error);
    // Asked once in every case; a refusal or failure leaves the text as it was.
    EXPECT_EQ(world.platform.count("type"), 1);
    // Every other failure must leave the input's text as it was.
    if (c.error.kind() != HelperError::Kind::permissionRequired) {
      EXPECT_EQ(world.text(), u"hello world");
    }
  }
}

// The guard is checked again right before the first keystroke: whatever changed
// since the accessible checks gets no keystrokes.
TEST(TypedWrite, GuardCheckedAgainBeforeTyping) {
  struct Case {
    const char* name;
    std::function<void(EditorWorld&)> change;  // made once the settability is known
    HelperError error;
  };
  const Case cases[] = {
      {"text inserted before the selection",
       [](EditorWorld& w) {
         // The selection moves to {9, 5}, so it still covers "world". Only the text before it
         // changed, and the recheck still refuses.
         w.field().text = u"oh hello world";
         w.field().selection = {9, 5};
       },
       unavailable("Source input changed during replacement.")},
      {"selection collapsed to a caret", [](EditorWorld& w) { w.field().selection = {11, 0}; },
       unavailable("Source input changed during replacement.")},
      {"focus moved to another input",
       [](EditorWorld& w) {
         // A second input in the same application takes the focus.
         const int other = w.platform.addTextInput(EditorWorld::kPid, u"search", {0, 0});
         w.platform.focus(EditorWorld::kPid, other);
       },
       unavailable("Source input changed during replacement.")},
      {"focus moved to another application",
       [](EditorWorld& w) { w.platform.answer(w.app, "AXFocusedUIElement", -25212); },
       unavailable("Accessibility attribute lookup failed for AXFocusedUIElement: noValue.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    noAccessibleWrite(world);
    typable(world);
    bool changed = false;
    // The change is made once, on the first settable call. That point comes after the accessible
    // checks and before any keystroke, so every case must end with no type call.
    world.platform.afterCall = [&](const std::string& call) {
      if (!changed && call.starts_with("settable")) {
        changed = true;
        c.change(world);
      }
    };
    EXPECT_EQ(errorOf(replaceSelection(world.platform, captured())), c.error);
    // No type call in any case shows that the guard is checked again before the first keystroke.
    EXPECT_EQ(world.platform.count("type"), 0);
  }
}

// The value attribute is not settable, and the selected-text write is accepted but at first shows
// nothing, so it looks like it failed.
TEST(TypedWrite, LateEffectOfAnAccessibleWriteIsNotTypedAgain) {
  EditorWorld world;
  world.field().effect.timing = WriteEffect::Timing::never;
  world.field().settable["AXValue"] = {0, false};
  typable(world);
  // The accessible write shows only after the classification between the attempts.
  world.platform.afterCall = [&world](const std::string& call) {
    // The text changes only on the second call starting with "same", which comes after the write
    // was judged not reflected. The helper must notice the replacement already there and type
    // nothing.
    if (call.starts_with("same") && world.platform.count("same") == 2) world.field().text = u"hello there";
  };
  ASSERT_TRUE(replaceSelection(world.platform, captured()));
  EXPECT_EQ(world.text(), u"hello there");
  EXPECT_EQ(world.platform.count("type"), 0);
}

}  // namespace
}  // namespace selection_helper
