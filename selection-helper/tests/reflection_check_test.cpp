/*
 * Drives waitForReplacementReflection and replacementIsReflected through a scripted EditorWorld
 * whose platform records calls and sleeps. Each check reads two attributes, AXValue against the
 * expected full text and AXSelectedText against the replacement, and both are read before either
 * is compared. The wait checks at once, then after pauses of 0.05, 0.1 and 0.2 s, stopping at the
 * first check that matches. A permission failure on any read ends it with permissionRequired.
 */
#include "reflection_check.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "test_world.h"

namespace selection_helper {
namespace {

using testing::EditorWorld;
using testing::errorOf;
using testing::WriteEffect;

// The input holds "hello world" with "world" selected; the write under test replaces
// the selection with `replacement`.
struct ReflectionCase {
  const char* name;
  std::u16string replacement;
  std::function<void(EditorWorld&)> script;  // the input after the write
  bool reflected;
  // The pauses expected, in seconds; empty when the first check already matches.
  std::vector<double> sleeps;
};

// A different Unicode normalization and a trailing line break in the selected text still count. A
// match only with a leading blank added to the selected text does not, and an empty replacement
// counts only through the value.
TEST(WaitForReplacementReflection, ChecksAtOnceThenAfterEachPause) {
  const std::vector<double> all{0.05, 0.1, 0.2};
  const ReflectionCase cases[] = {
      {"value already updated",
       u"there",
       [](EditorWorld& w) { w.field().text = u"hello there"; },
       true,
       {}},
      {"value in another normalization",
       u"th\u00E9re",
       [](EditorWorld& w) { w.field().text = u"hello the\u0301re"; },
       true,
       {}},
      {"never seen", u"there", [](EditorWorld&) {}, false, all},
      {"value unreadable, selected text shows",
       u"there",
       [](EditorWorld& w) {
         // -25212 leaves AXValue unreadable without ending the wait, so the selected text alone
         // decides.
         w.platform.answer(w.input, "AXValue", -25212);
         w.platform.answer(w.input, "AXSelectedText", u"there");
       },
       true,
       {}},
      {"selected text with a trailing line break",
       u"there",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedText", u"there\n"); },
       true,
       {}},
      {"leading blank only through the value", u" there",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedText", u" there"); }, false, all},
      {"empty replacement only through the value", u"",
       [](EditorWorld& w) {
         // A selection collapsed at offset 6 while the text still reads "hello world" must not
         // count as an empty replacement.
         w.field().selection = {6, 0};
       },
       false, all},
      {"empty replacement through the value",
       u"",
       [](EditorWorld& w) { w.field().text = u"hello "; },
       true,
       {}},
      {"value not a string", u"there",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", OtherValue{}); }, false, all},
  };
  for (const ReflectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    c.script(world);
    const std::u16string updated = u"hello " + c.replacement;
    Result<bool> reflected = waitForReplacementReflection(
        world.platform, world.platform.handle(world.input), c.replacement, updated);
    ASSERT_TRUE(reflected);
    EXPECT_EQ(*reflected, c.reflected);
    EXPECT_EQ(world.platform.sleeps, c.sleeps);
    // Both signs are read at every check.
    EXPECT_EQ(world.platform.count("copy"), 2 * static_cast<int>(c.sleeps.size() + 1));
  }
}

// Each write becomes readable late, and the sleeps show the first check that sees it. A 0.1 s
// delay is passed after 0.05 + 0.1 = 0.15 s, so the 0.2 s pause never runs. 0.35 s needs all three
// pauses, 0.05 + 0.1 + 0.2. The afterReads case shows up at the second check, after one pause.
TEST(WaitForReplacementReflection, LateWritesAreSeenAtTheRightCheck) {
  struct Case {
    WriteEffect effect;
    std::vector<double> sleeps;
  };
  const Case cases[] = {
      {{WriteEffect::Timing::afterDelay, 0.1}, {0.05, 0.1}},  // the 0.2 s pause is skipped
      {{WriteEffect::Timing::afterDelay, 0.35}, {0.05, 0.1, 0.2}},
      {{WriteEffect::Timing::afterDelay, 0.01}, {0.05}},
      {{WriteEffect::Timing::afterReads, 0, 2}, {0.05}},
  };
  for (const Case& c : cases) {
    EditorWorld world;
    world.field().effect = c.effect;
    const Element input = world.platform.handle(world.input);
    ASSERT_EQ(world.platform.setAttributeValue(input, "AXValue", u"hello there"), 0);
    Result<bool> reflected =
        waitForReplacementReflection(world.platform, input, u"there", u"hello there");
    ASSERT_TRUE(reflected);
    EXPECT_TRUE(*reflected);
    EXPECT_EQ(world.platform.sleeps, c.sleeps);
  }
}

TEST(WaitForReplacementReflection, PermissionWithdrawnEndsTheWaitAtOnce) {
  EditorWorld world;
  // Permission is withdrawn at the first sleep, so the read after that pause fails and no second
  // pause is taken.
  world.platform.afterCall = [&](const std::string& call) {
    if (call.starts_with("sleep")) world.platform.withdrawPermission();
  };
  EXPECT_EQ(errorOf(waitForReplacementReflection(world.platform, world.platform.handle(world.input),
                                                 u"there", u"hello there")),
            HelperError::permissionRequired());
  EXPECT_EQ(world.platform.sleeps, std::vector<double>{0.05});
}

// With the default field, one call reads AXValue, then AXSelectedText, once each. When AXValue
// answers -25211, the result is permissionRequired and AXSelectedText is never read.
TEST(ReplacementIsReflected, ReadsTheValueFirstAndNothingMoreWhenDisabled) {
  EditorWorld world;
  const Element input = world.platform.handle(world.input);
  const std::string id = std::to_string(world.input);
  ASSERT_TRUE(replacementIsReflected(world.platform, input, u"there", u"hello there"));
  EXPECT_EQ(world.platform.calls, (std::vector<std::string>{"copy " + id + " AXValue",
                                                            "copy " + id + " AXSelectedText"}));

  world.platform.calls.clear();
  world.platform.answer(world.input, "AXValue", -25211);
  EXPECT_EQ(errorOf(replacementIsReflected(world.platform, input, u"there", u"hello there")),
            HelperError::permissionRequired());
  EXPECT_EQ(world.platform.calls, std::vector<std::string>{"copy " + id + " AXValue"});
}

TEST(ReplacementIsReflected, ReadsBothSignsBeforeComparing) {
  EditorWorld world;
  world.field().text = u"hello there";
  world.platform.answer(world.input, "AXSelectedText", -25211);
  // The value alone would confirm, but the permission failure of the second read wins.
  EXPECT_EQ(errorOf(replacementIsReflected(world.platform, world.platform.handle(world.input),
                                           u"there", u"hello there")),
            HelperError::permissionRequired());
}

}  // namespace
}  // namespace selection_helper
