/*
 * Drives replaceSelection against a fake platform whose recorded calls, writes and sleeps let each
 * test check both the reply and the exact order of platform traffic. captured builds the options
 * for replacing "world" in "hello world", and each case overrides or drops single keys from it.
 * The tests fix these rules: trust is checked first, and every option and input check comes before
 * any write. The bundle identifier picks the first write method, unconfirmed writes wait 0.05, 0.1
 * and 0.2 before falling back, and nothing is read before the write turn.
 */
#include "replace_selection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"
#include "test_world.h"

namespace selection_helper {
namespace {

using testing::EditorWorld;
using testing::errorOf;
using testing::FakePlatform;
using testing::lookupFailed;
using testing::unavailable;
using testing::WriteEffect;
using Writes = std::vector<std::pair<std::string, std::u16string>>;

// Options as the host sends them after capturing "world" in "hello world".
ArgumentMap captured(ArgumentMap changes = {}) {
  // Location 6 and length 5 select the five UTF-16 units of "world" after "hello ", with the
  // editor registered under pid 100.
  ArgumentMap arguments{{"--pid", "100"},
                        {"--bundle-id", "com.example.editor"},
                        {"--replacement-text", "there"},
                        {"--range-location", "6"},
                        {"--range-length", "5"},
                        {"--role", "AXTextArea"}};
  // insert_or_assign lets a change replace a default; for example, captured({{"--pid", "4242"}})
  // keeps every other option and sets pid to 4242.
  for (auto& [key, value] : changes) arguments.insert_or_assign(key, value);
  return arguments;
}

// Takes a copy, so a case can drop one key from captured() without touching other cases.
ArgumentMap without(ArgumentMap arguments, const std::string& key) {
  arguments.erase(key);
  return arguments;
}

TEST(ReplaceSelection, WritesTheSelectedTextFirstAndConfirmsAtOnce) {
  // With the default world the selected-text write is seen on the first check. That gives one
  // write, "hello there" as the text, and no sleep, so confirmation does not wait when the effect
  // is already visible.
  EditorWorld world;
  ASSERT_TRUE(replaceSelection(world.platform, captured()));
  EXPECT_EQ(world.text(), u"hello there");
  EXPECT_EQ(world.field().writes, (Writes{{"AXSelectedText", u"there"}}));
  EXPECT_TRUE(world.platform.sleeps.empty());
}

TEST(ReplaceSelection, TheBundleIdentifierDecidesTheFirstMethod) {
  struct Case {
    std::u16string appBundle;
    std::string bundleOption;
    std::string firstWrite;
  };
  // Only the exact, case-sensitive identifier "md.obsidian" makes the value write come first. An
  // empty --bundle-id skips both the application check and that preference. In the last case the
  // decomposed option passes the application check, yet the preference does not apply to it.
  const Case cases[] = {
      {u"md.obsidian", "md.obsidian", "AXValue"},
      {u"MD.obsidian", "MD.obsidian", "AXSelectedText"},
      {u"md.obsidian", "", "AXSelectedText"},  // empty: no application check, no preference
      {u"com.example.editor", "com.example.editor", "AXSelectedText"},
      // Only exactly that identifier: no prefix either way, no trimming.
      {u"md.obsidian.beta", "md.obsidian.beta", "AXSelectedText"},
      {u"md.obsidia", "md.obsidia", "AXSelectedText"},
      {u" md.obsidian\n", " md.obsidian\n", "AXSelectedText"},
      // The application check compares canonical forms: the decomposed option matches.
      {u"com.caf\u00E9", "com.cafe\xCC\x81", "AXSelectedText"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundleOption);
    FakePlatform platform;
    platform.addApplication(100, c.appBundle, std::nullopt);
    const int input = platform.addTextInput(100, u"hello world", {6, 5});
    platform.answer(input, "AXRole", u"AXTextArea");
    platform.focus(100, input);
    ASSERT_TRUE(replaceSelection(platform, captured({{"--bundle-id", c.bundleOption}})));
    // One write per case shows that the first method chosen was confirmed without any fallback.
    ASSERT_EQ(platform.element(input).writes.size(), 1u);
    EXPECT_EQ(platform.element(input).writes[0].first, c.firstWrite);
    EXPECT_EQ(platform.element(input).text, u"hello there");
  }
}

TEST(ReplaceSelection, EveryCheckBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    ArgumentMap arguments;
    std::function<void(EditorWorld&)> script;
    HelperError error;
  };
  auto none = [](EditorWorld&) {};
  auto missing = [](const char* text) { return HelperError::invalidArguments(text); };
  // Each case breaks one precondition. The order seen here is trust first, then all options, then
  // the 32-bit pid bound, application, bundle, focused element, range read, identity, range
  // comparison, value read, range mapping and settability. The mixed cases confirm it: when two
  // checks fail, the earlier step decides the reply.
  const Case cases[] = {
      {"untrusted, options missing too",
       {},
       [](EditorWorld& w) { w.platform.trusted = false; },
       HelperError::permissionRequired()},
      {"no pid", without(captured(), "--pid"), none, missing("Missing integer argument: --pid")},
      {"pid not a number", captured({{"--pid", "1e3"}}), none,
       missing("Missing integer argument: --pid")},
      {"no bundle id", without(captured(), "--bundle-id"), none,
       missing("Missing string argument: --bundle-id")},
      {"no replacement text", without(captured(), "--replacement-text"), none,
       missing("Missing string argument: --replacement-text")},
      {"no range location", without(captured(), "--range-location"), none,
       missing("Missing integer argument: --range-location")},
      {"bad range length", captured({{"--range-length", "five"}}), none,
       missing("Missing integer argument: --range-length")},
      {"pid just past 32 bits", captured({{"--pid", "2147483648"}}), none,
       missing("Missing integer argument: --pid")},
      {"pid just below 32 bits", captured({{"--pid", "-2147483649"}}), none,
       missing("Missing integer argument: --pid")},
      {"pid out of range, later option missing: options first",
       without(captured({{"--pid", "99999999999"}}), "--range-length"), none,
       missing("Missing integer argument: --range-length")},
      {"largest pid, not running", captured({{"--pid", "2147483647"}}), none,
       unavailable("Focused application could not be resolved.")},
      {"smallest pid, not running", captured({{"--pid", "-2147483648"}}), none,
       unavailable("Focused application could not be resolved.")},
      {"pid not running", captured({{"--pid", "4242"}}), none,
       unavailable("Focused application could not be resolved.")},
      {"bundle differs", captured({{"--bundle-id", "com.example.Editor"}}), none,
       unavailable("Source application changed before replacement.")},
      {"app has no bundle", captured(),
       [](EditorWorld& w) {
         // Registers pid 100 with no bundle identifier and focuses the input again, so lookup
         // succeeds but nothing can match "com.example.editor".
         w.platform.addApplication(100, std::nullopt, u"Editor");
         w.platform.focus(100, w.input);
       },
       unavailable("Source application changed before replacement.")},
      {"focus lookup noValue, no fallback", captured(),
       [](EditorWorld& w) { w.platform.answer(w.app, "AXFocusedUIElement", -25212); },
       lookupFailed("AXFocusedUIElement", "noValue")},
      {"focus not an element", captured(),
       [](EditorWorld& w) { w.platform.answer(w.app, "AXFocusedUIElement", OtherValue{}); },
       unavailable("Focused Accessibility element is unavailable.")},
      {"range unreadable", captured(),
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedTextRange", OtherValue{}); },
       unavailable("Selected range is unavailable.")},
      {"identity differs", captured({{"--title", "Notes"}}), none,
       unavailable("Source input changed before replacement.")},
      {"identity and range differ",
       captured({{"--role", "AXTextField"}, {"--range-location", "5"}}), none,
       unavailable("Source input changed before replacement.")},
      {"range differs", captured({{"--range-length", "4"}}), none,
       unavailable("Selected range changed before replacement.")},
      {"value disabled", captured(),
       [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", -25211); },
       HelperError::permissionRequired()},
      {"value unreadable", captured(),
       [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", -25212); },
       unavailable("Focused input does not expose a writable text value.")},
      {"value without value", captured(),
       [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", 0, std::nullopt); },
       unavailable("Focused input does not expose a writable text value.")},
      {"value a number", captured(),
       [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", OtherValue{}); },
       unavailable("Focused input does not expose a writable text value.")},
      {"range one past the end", captured({{"--range-length", "6"}}),
       [](EditorWorld& w) {
         // Selection and options agree on {6, 6}, but 6 + 6 = 12 exceeds the 11 units of "hello
         // world", so only the mapping onto the value fails.
         w.field().selection = {6, 6};
       },
       unavailable("Selected range no longer matches the focused input.")},
      {"range starts inside a surrogate pair",
       captured({{"--range-location", "7"}, {"--range-length", "1"}}),
       [](EditorWorld& w) {
         // The emoji occupies units 6 and 7 as a surrogate pair. A range starting at 7 splits it,
         // so it cannot map even though it equals the captured range.
         w.field().text = u"hello \U0001F600!";
         w.field().selection = {7, 1};
       },
       unavailable("Selected range no longer matches the focused input.")},
      {"negative range", captured({{"--range-location", "-1"}, {"--range-length", "1"}}),
       [](EditorWorld& w) {
         // Location -1 matches the options, so the comparison passes and the mapping step rejects
         // the negative start.
         w.field().selection = {-1, 1};
       },
       unavailable("Selected range no longer matches the focused input.")},
      {"value settability disabled", captured(),
       [](EditorWorld& w) {
         // A settability answer is a code plus a flag. This code alone yields permissionRequired
         // even though the flag says no.
         w.field().settable["AXValue"] = {-25211, false};
       },
       HelperError::permissionRequired()},
      {"selected text settability disabled", captured(),
       [](EditorWorld& w) {
         // The same code wins over a yes flag, so the flag is ignored once that code is seen.
         w.field().settable["AXSelectedText"] = {-25211, true};
       },
       HelperError::permissionRequired()},
      // Two problems at once: the earlier step decides the reply.
      {"bundle differs and focus lookup fails", captured({{"--bundle-id", "com.example.other"}}),
       [](EditorWorld& w) { w.platform.answer(w.app, "AXFocusedUIElement", -25212); },
       unavailable("Source application changed before replacement.")},
      {"identity differs and range unreadable", captured({{"--title", "Notes"}}),
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedTextRange", -25204); },
       lookupFailed("AXSelectedTextRange", "cannotComplete")},
      {"range differs and value unreadable", captured({{"--range-length", "4"}}),
       [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", -25212); },
       unavailable("Selected range changed before replacement.")},
      {"range does not map and nothing writable",
       captured({{"--range-location", "7"}, {"--range-length", "1"}}),
       [](EditorWorld& w) {
         // Mapping is checked before settability, so the unmappable range is reported although
         // neither attribute is settable.
         w.field().text = u"hello \U0001F600!";
         w.field().selection = {7, 1};
         w.field().settable["AXValue"] = {0, false};
         w.field().settable["AXSelectedText"] = {0, false};
       },
       unavailable("Selected range no longer matches the focused input.")},
      {"nothing writable", captured(),
       [](EditorWorld& w) {
         w.field().settable["AXValue"] = {0, false};
         w.field().settable["AXSelectedText"] = {-25205, true};  // a failed answer is a no
       },
       unavailable("Focused input cannot be updated through Accessibility.")},
      {"nothing writable, the value's yes came with a failure code", captured(),
       [](EditorWorld& w) {
         // A yes flag does not count when its code is nonzero, so both answers are no and the
         // generic cannot-be-updated reply follows.
         w.field().settable["AXValue"] = {-25204, true};
         w.field().settable["AXSelectedText"] = {0, false};
       },
       unavailable("Focused input cannot be updated through Accessibility.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    // Each case starts from a fresh EditorWorld, so one script cannot affect the next case.
    c.script(world);
    EXPECT_EQ(errorOf(replaceSelection(world.platform, c.arguments)), c.error);
    EXPECT_TRUE(world.field().writes.empty());
    // A zero system-wide count shows that no failure falls back to a system-wide focus lookup.
    EXPECT_EQ(world.platform.count("system-wide"), 0);
  }
}

TEST(ReplaceSelection, UntrustedLooksAtNothingElse) {
  // A call log holding only "trusted-prompt" shows that the trust check runs first and that
  // nothing else reaches the platform once it fails.
  EditorWorld world;
  world.platform.trusted = false;
  EXPECT_EQ(errorOf(replaceSelection(world.platform, captured())),
            HelperError::permissionRequired());
  EXPECT_EQ(world.platform.calls, std::vector<std::string>{"trusted-prompt"});
}

TEST(ReplaceSelection, ReadsTheIdentityInOrderBeforeTheRange) {
  EditorWorld world;
  ASSERT_TRUE(replaceSelection(world.platform, captured()));
  const auto& calls = world.platform.calls;
  // Locates the focused-element read. The next six reads must be the identity attributes of the
  // input in this order, followed by the selected range.
  const std::string focus = "copy " + std::to_string(world.app) + " AXFocusedUIElement";
  const auto first = std::find(calls.begin(), calls.end(), focus);
  // A distance of at least 7 keeps first + 7 inside the log before the slice is built.
  ASSERT_GE(std::distance(first, calls.end()), 7);
  const std::string input = "copy " + std::to_string(world.input) + " ";
  EXPECT_EQ(std::vector<std::string>(first + 1, first + 7),
            (std::vector<std::string>{input + "AXRole", input + "AXSubrole", input + "AXIdentifier",
                                      input + "AXTitle", input + "AXDescription",
                                      input + "AXSelectedTextRange"}));
}

TEST(ReplaceSelection, BothSettabilityQuestionsComeBeforeEitherAnswerCounts) {
  EditorWorld world;
  // The first answer alone already decides the reply; the second question is asked anyway.
  world.field().settable["AXValue"] = {-25211, false};
  EXPECT_EQ(errorOf(replaceSelection(world.platform, captured())),
            HelperError::permissionRequired());
  const std::string id = std::to_string(world.input);
  EXPECT_EQ(std::vector<std::string>(world.platform.calls.end() - 2, world.platform.calls.end()),
            (std::vector<std::string>{"settable " + id + " AXValue",
                                      "settable " + id + " AXSelectedText"}));
}

// Runs a replacement of "world" by "there" whose first write goes as scripted.
struct FlowCase {
  const char* name;
  std::string bundle;
  std::function<void(EditorWorld&)> script;
  std::optional<HelperError> error;  // nothing: replaced
  // Accepted writes on the input in order, as attribute and written text; a value write carries
  // the whole new text.
  Writes writes;
  // Expected sleeps in seconds; each unconfirmed write waits through the whole schedule before the
  // next method is tried.
  std::vector<double> sleeps;
  std::u16string finalText;
};

TEST(ReplaceSelection, FallbackFlows) {
  // series is the wait schedule after one unconfirmed write. twoSeries repeats it for a
  // selected-text write followed by a value write that both stay unseen.
  const std::vector<double> series{0.05, 0.1, 0.2};
  std::vector<double> twoSeries = series;
  twoSeries.insert(twoSeries.end(), series.begin(), series.end());
  const FlowCase cases[] = {
      {"unconfirmed, then the value write is refused: joined list",
       "com.example.editor",
       [](EditorWorld& w) {
         // The selected-text write is accepted but never shows, so after three waits the value
         // write is tried and refused. The refused write is missing from the expected writes, and
         // the error lists both outcomes in write order.
         w.field().effect.timing = WriteEffect::Timing::never;
         w.field().writeCodes["AXValue"] = -25204;
       },
       unavailable("Failed to update the focused input "
                   "(selected_text:not_reflected,value:cannotComplete)."),
       {{"AXSelectedText", u"there"}},
       series,
       u"hello world"},
      {"unconfirmed twice",
       "com.example.editor",
       [](EditorWorld& w) { w.field().effect.timing = WriteEffect::Timing::never; },
       unavailable(
           "Failed to update the focused input (selected_text:not_reflected,value:not_reflected)."),
       {{"AXSelectedText", u"there"}, {"AXValue", u"hello there"}},
       twoSeries,
       u"hello world"},
      {"both refused",
       "com.example.editor",
       [](EditorWorld& w) {
         // Both writes are refused at once, so no write is recorded and no sleep happens. An
         // unnamed code appears as unknown(7).
         w.field().writeCodes["AXSelectedText"] = -25200;
         w.field().writeCodes["AXValue"] = 7;
       },
       unavailable("Failed to update the focused input (selected_text:failure,value:unknown(7))."),
       {},
       {},
       u"hello world"},
      {"value keeps showing the old text, inserted text left selected",
       "com.example.editor",
       [](EditorWorld& w) {
         // The run is confirmed with no waits although AXValue keeps answering the old text and
         // the inserted text stays selected.
         w.platform.answer(w.input, "AXValue", u"hello world");
         w.field().effect.leavesInsertedTextSelected = true;
       },
       std::nullopt,
       {{"AXSelectedText", u"there"}},
       {},
       u"hello there"},
      {"application honours only value writes",
       "com.example.editor",
       [](EditorWorld& w) { w.field().effect.valueWritesOnly = true; },
       std::nullopt,
       {{"AXSelectedText", u"there"}, {"AXValue", u"hello there"}},
       series,
       u"hello there"},
      {"late effect found by the classification: no second write",
       "com.example.editor",
       // Four checks read the input eight times; the ninth read sees the write.
       [](EditorWorld& w) {
         // The effect appears only during the classification after the three waits, so the run
         // counts as replaced and no value write follows.
         w.field().effect = {WriteEffect::Timing::afterReads, 0, 8};
       },
       std::nullopt,
       {{"AXSelectedText", u"there"}},
       series,
       u"hello there"},
      {"effect after a number of reads, confirmed while waiting",
       "com.example.editor",
       [](EditorWorld& w) {
         // The new text appears two reads after the write, so the first 0.05 wait is the only
         // sleep.
         w.field().effect = {WriteEffect::Timing::afterReads, 0, 2};
       },
       std::nullopt,
       {{"AXSelectedText", u"there"}},
       {0.05},
       u"hello there"},
      {"value changed some other way: no second write",
       "com.example.editor",
       [](EditorWorld& w) {
         // Any set call turns the text into something that is neither the old nor the expected
         // value. The run then stops with the changed-during-replacement error instead of writing
         // the value.
         w.field().effect.timing = WriteEffect::Timing::never;
         w.platform.afterCall = [&w](const std::string& call) {
           if (call.starts_with("set ")) w.field().text = u"hello world, edited";
         };
       },
       unavailable("Source input changed during replacement."),
       {{"AXSelectedText", u"there"}},
       series,
       u"hello world, edited"},
      {"original value read back in another normalization form: still the original",
       "com.example.editor",
       [](EditorWorld& w) {
         // The text is precomposed before the write and decomposed after it. The run treats the
         // two as the same original and falls back to a value write of "hello there" with the
         // precomposed é.
         w.field().text = u"hello world\u00E9";
         w.field().effect.timing = WriteEffect::Timing::never;
         w.platform.afterCall = [&w](const std::string& call) {
           if (call.starts_with("set ")) w.field().text = u"hello worlde\u0301";
         };
       },
       unavailable(
           "Failed to update the focused input (selected_text:not_reflected,value:not_reflected)."),
       {{"AXSelectedText", u"there"}, {"AXValue", u"hello there\u00E9"}},
       twoSeries,
       u"hello worlde\u0301"},
      {"value became the new value plus a line feed: not taken as replaced",
       "com.example.editor",
       [](EditorWorld& w) {
         // The expected text plus a trailing line feed is not equal to "hello there", so it counts
         // as an outside change rather than a confirmation.
         w.field().effect.timing = WriteEffect::Timing::never;
         w.platform.afterCall = [&w](const std::string& call) {
           if (!call.starts_with("set ")) return;
           w.field().text = u"hello there\n";
           w.field().selection = {12, 0};
         };
       },
       unavailable("Source input changed during replacement."),
       {{"AXSelectedText", u"there"}},
       series,
       u"hello there\n"},
      {"focus moved after the first write",
       "com.example.editor",
       [](EditorWorld& w) {
         w.field().effect.timing = WriteEffect::Timing::never;
         // A second input with the same text, selection and role takes focus after the write.
         // Identical content is therefore not enough for the run to keep going.
         const int other = w.platform.addTextInput(EditorWorld::kPid, u"hello world", {6, 5});
         w.platform.answer(other, "AXRole", u"AXTextArea");
         w.platform.afterCall = [&w, other](const std::string& call) {
           if (call.starts_with("set ")) w.platform.focus(EditorWorld::kPid, other);
         };
       },
       unavailable("Source input changed during replacement."),
       {{"AXSelectedText", u"there"}},
       series,
       u"hello world"},
      {"write answered 'disabled' ends it, other method writable",
       "com.example.editor",
       [](EditorWorld& w) { w.field().writeCodes["AXSelectedText"] = -25211; },
       HelperError::permissionRequired(),
       {},
       {},
       u"hello world"},
      {"second write answered 'disabled'",
       "com.example.editor",
       [](EditorWorld& w) {
         // A disabled answer on the fallback write ends the run with permissionRequired after the
         // full wait schedule.
         w.field().effect.timing = WriteEffect::Timing::never;
         w.field().writeCodes["AXValue"] = -25211;
       },
       HelperError::permissionRequired(),
       {{"AXSelectedText", u"there"}},
       series,
       u"hello world"},
      {"permission withdrawn while confirming",
       "com.example.editor",
       [](EditorWorld& w) {
         w.field().effect.timing = WriteEffect::Timing::never;
         w.platform.afterCall = [&w](const std::string& call) {
           // Permission is withdrawn right after the 0.1 sleep. The next check notices it and ends
           // the run, so the 0.2 wait never happens.
           if (call == "sleep 0.1") w.platform.withdrawPermission();
         };
       },
       HelperError::permissionRequired(),
       {{"AXSelectedText", u"there"}},
       {0.05, 0.1},
       u"hello world"},
      {"obsidian with only the selected text writable",
       "md.obsidian",
       [](EditorWorld& w) {
         // For md.obsidian with AXValue not settable, the selected-text write is the only method,
         // and its refusal is reported alone with no wait.
         w.field().settable["AXValue"] = {0, false};
         w.field().writeCodes["AXSelectedText"] = -25204;
       },
       unavailable("Failed to update the focused input (selected_text:cannotComplete)."),
       {},
       {},
       u"hello world"},
      {"only the value writable: classified, then written",
       "com.example.editor",
       [](EditorWorld& w) {
         // With only AXValue settable, the value write is used directly and confirmed without
         // waiting.
         w.field().settable["AXSelectedText"] = {0, false};
       },
       std::nullopt,
       {{"AXValue", u"hello there"}},
       {},
       u"hello there"},
      {"obsidian value write unconfirmed, selected text confirms",
       "md.obsidian",
       [](EditorWorld& w) {
         // The value write goes first for this bundle and is never seen within the schedule.
         // Making AXSelectedText read back "there" after the fallback write confirms the run, even
         // though the field text stays "hello world".
         w.field().effect.timing = WriteEffect::Timing::afterReads;
         w.field().effect.reads = 100;  // the value write is never seen in time
         w.field().writeCodes["AXSelectedText"] = 0;
         w.platform.afterCall = [&w](const std::string& call) {
           if (call == "set 2 AXSelectedText") {
             w.platform.answer(w.input, "AXSelectedText", u"there");
           }
         };
       },
       std::nullopt,
       {{"AXValue", u"hello there"}, {"AXSelectedText", u"there"}},
       series,
       u"hello world"},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    // Cases for md.obsidian register that bundle under the editor's pid and focus the input again
    // before the script runs, so scripts still address the same input.
    if (c.bundle == "md.obsidian") {
      world.platform.addApplication(EditorWorld::kPid, u"md.obsidian", u"Obsidian");
      world.platform.focus(EditorWorld::kPid, world.input);
    }
    c.script(world);
    Result<ReplaceResponse> result =
        replaceSelection(world.platform, captured({{"--bundle-id", c.bundle}}));
    if (c.error) {
      EXPECT_EQ(errorOf(result), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
      // The guard keeps result-> from being used when the call failed and EXPECT_TRUE has already
      // reported it.
      if (result) {
        EXPECT_TRUE(result->replaced);
      }
    }
    // Writes, sleeps and final text are checked for failures too, which shows that each refusal
    // leaves the text as scripted.
    EXPECT_EQ(world.field().writes, c.writes);
    EXPECT_EQ(world.platform.sleeps, c.sleeps);
    EXPECT_EQ(world.text(), c.finalText);
  }
}

TEST(ReplaceSelection, ObsidianWithOnlySelectedTextWritableClassifiesBeforeWriting) {
  EditorWorld world;
  // The application is registered with no display name, so the value-first preference comes from
  // the bundle identifier alone.
  world.platform.addApplication(EditorWorld::kPid, u"md.obsidian", std::nullopt);
  world.platform.focus(EditorWorld::kPid, world.input);
  world.field().settable["AXValue"] = {0, false};
  ASSERT_TRUE(replaceSelection(world.platform, captured({{"--bundle-id", "md.obsidian"}})));
  const auto& calls = world.platform.calls;
  const auto write = std::find(calls.begin(), calls.end(), "set 2 AXSelectedText");
  ASSERT_NE(write, calls.end());
  // The classification's "is it the same element" question precedes the only write.
  EXPECT_NE(std::find(calls.begin(), write, "same 2 2"), write);
  EXPECT_EQ(world.field().writes, (Writes{{"AXSelectedText", u"there"}}));
}

TEST(ReplaceSelection, TextEdgeCases) {
  struct Case {
    const char* name;
    std::u16string value;
    TextRange range;
    std::string replacement;
    Writes writes;
    std::u16string finalText;
  };
  // Offsets are UTF-16 units counted from the untrimmed start of the value. An empty replacement
  // deletes, a zero-length range inserts at the caret, and a replacement starting with dashes is
  // kept as plain text.
  const Case cases[] = {
      {"empty replacement deletes three units",
       u"abcdef",
       {1, 3},
       "",
       {{"AXSelectedText", u""}},
       u"aef"},
      {"same text again",
       u"hello world",
       {6, 5},
       "world",
       {{"AXSelectedText", u"world"}},
       u"hello world"},
      {"cluster-aligned range around a combining mark",
       u"cafe\u0301!",
       {3, 2},
       "\xC3\xA8",
       {{"AXSelectedText", u"\u00E8"}},
       u"caf\u00E8!"},
      {"insertion at a caret", u"ab", {1, 0}, "--x", {{"AXSelectedText", u"--x"}}, u"a--xb"},
      {"value with blanks around it: offsets count from its untrimmed start",
       u"  hello world\n",
       {8, 5},
       "there",
       {{"AXSelectedText", u"there"}},
       u"  hello there\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world(c.value, c.range);
    // When the text does not change, the fake never applies the write. The empty sleep list still
    // expected below shows that the unchanged value confirms at once.
    if (c.finalText == c.value) world.field().effect.timing = WriteEffect::Timing::never;
    ASSERT_TRUE(replaceSelection(world.platform,
                                 captured({{"--replacement-text", c.replacement},
                                           {"--range-location", std::to_string(c.range.location)},
                                           {"--range-length", std::to_string(c.range.length)}})));
    EXPECT_EQ(world.field().writes, c.writes);
    EXPECT_EQ(world.text(), c.finalText);
    EXPECT_TRUE(world.platform.sleeps.empty());
  }
}

// A second request on the same capture waits for the first run's turn, then finds
// the text the first one wrote: it must check only after it has the turn.
TEST(ReplaceSelection, ChecksTheInputOnlyOnceItHasTheWriteTurn) {
  // taken means another run wrote while this one waited, so the check made after the turn sees the
  // new text and reports a range change. busy and noSafePlace refuse at once.
  const struct {
    const char* what;
    WriteTurnState turn;
    std::optional<std::string> refusal;
  } cases[] = {
      {"another run wrote while this one waited", WriteTurnState::taken, "Selected range changed before replacement."},
      {"another run kept writing", WriteTurnState::busy, "Another replacement is still being written."},
      {"no safe place for the turn", WriteTurnState::noSafePlace,
       "Replacements cannot be kept apart here: nothing was written."},
  };
  for (const auto& c : cases) {
    EditorWorld world;
    world.platform.writeTurn = c.turn;
    // The hook plays the earlier run's write at the moment the turn is requested, so any input
    // read before the turn would have seen the old text and passed.
    world.platform.afterCall = [&world](const std::string& call) {
      if (call != "turn") return;
      world.field().text = u"hello there";  // the first run's write
      world.field().selection = {11, 0};
    };
    const Result<ReplaceResponse> result = replaceSelection(world.platform, captured());
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(errorOf(result), unavailable(*c.refusal)) << c.what;
    EXPECT_TRUE(world.field().writes.empty()) << c.what;
    // No "type" call shows that no other way of entering text is tried after the refusal.
    EXPECT_EQ(world.platform.count("type"), 0) << c.what;
    EXPECT_EQ(world.text(), u"hello there") << c.what;
    // Nothing of the input is looked at before the turn.
    ASSERT_FALSE(world.platform.calls.empty());
    const auto turn = std::find(world.platform.calls.begin(), world.platform.calls.end(), "turn");
    ASSERT_NE(turn, world.platform.calls.end()) << c.what;
    // No copy call before "turn" means no attribute of the input was read before the turn was
    // held.
    EXPECT_TRUE(std::none_of(world.platform.calls.begin(), turn,
                             [](const std::string& call) { return call.starts_with("copy"); }))
        << c.what;
    // For busy and noSafePlace the turn is the last call, so nothing at all is read after it; only
    // taken goes on to check the input.
    if (c.turn != WriteTurnState::taken) {
      EXPECT_EQ(turn + 1, world.platform.calls.end()) << c.what;
    }
  }
}

}  // namespace
}  // namespace selection_helper
