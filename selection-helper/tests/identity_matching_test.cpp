/*
 * Checks the comparison of element identities and the classification of a source input after a
 * first replacement attempt. identitiesMatch is tried both ways round over absent fields,
 * whitespace, letter case and Unicode normalization. replacementFallbackState is run on a fresh
 * EditorWorld per case, scripted to leave the input untouched, already replaced, changed or
 * unreadable. Its state or error is then compared with the expected one. classify fixes the
 * request as "hello world" with start 6 and length 5, the word "world", replaced to give
 * `updated`.
 */
#include "identity_matching.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "test_world.h"

namespace selection_helper {
namespace {

using testing::EditorWorld;
using testing::errorOf;
using testing::FakePlatform;
using testing::lookupFailed;
using testing::unavailable;

// Builds an identity with only role and title set; every other field stays absent.
ElementIdentity identity(std::optional<std::u16string> role, std::optional<std::u16string> title) {
  ElementIdentity result;
  result.role = std::move(role);
  result.title = std::move(title);
  return result;
}

// Absent matches only absent, and a trailing space or different letter case is a mismatch. The
// precomposed é and the e followed by a combining acute do match, so canonically equivalent text
// compares equal.
TEST(IdentitiesMatch, AbsentIsARequirementNotAWildcard) {
  struct Case {
    ElementIdentity expected;
    ElementIdentity current;
    bool match;
  };
  ElementIdentity described;
  described.description = u"x";
  const Case cases[] = {
      {{}, {}, true},
      {{}, identity(u"AXTextArea", std::nullopt), false},
      {identity(std::nullopt, u"Notes"), {}, false},
      {identity(u"AXTextArea", std::nullopt), identity(u"AXTextArea", u"Notes"), false},
      {identity(u"AXTextArea", u"Notes "), identity(u"AXTextArea", u"Notes"), false},
      {identity(u"AXTextArea", u"Caf\u00E9"), identity(u"AXTextArea", u"Cafe\u0301"), true},
      {identity(u"AXTextArea", u"notes"), identity(u"AXTextArea", u"Notes"), false},
      {described, {}, false},
  };
  for (const Case& c : cases) {
    // Both argument orders are checked, so the match must be symmetric.
    EXPECT_EQ(identitiesMatch(c.expected, c.current), c.match) << &c - cases;
    EXPECT_EQ(identitiesMatch(c.current, c.expected), c.match) << &c - cases;
  }
}

// The first attempt would have turned "hello world" into `updated`.
Result<ReplacementFallbackState> classify(EditorWorld& world,
                                          const std::u16string& updated = u"hello there") {
  return replacementFallbackState(world.platform, world.platform.handle(world.input),
                                  EditorWorld::kPid, identity(u"AXTextArea", std::nullopt),
                                  u"hello world", updated, 6, 5);
}

// Every case classifies against "hello thére" with a precomposed é, the result of replacing
// "world" with "thére". A value equal to it, even in decomposed form, reads as alreadyReplaced
// whatever the selection or range reading is. The original value and selection read as
// originalState.
TEST(FallbackState, ClassifiesTheInputAfterTheFirstAttempt) {
  struct Case {
    const char* name;
    std::function<void(EditorWorld&)> script;
    Result<ReplacementFallbackState> expected;
  };
  const HelperError changed = unavailable("Source input changed during replacement.");
  const Case cases[] = {
      {"untouched", [](EditorWorld&) {}, ReplacementFallbackState::originalState},
      {"replaced, other normalization",
       [](EditorWorld& w) { w.field().text = u"hello the\u0301re"; },
       ReplacementFallbackState::alreadyReplaced},
      {"replaced", [](EditorWorld& w) { w.field().text = u"hello th\u00E9re"; },
       ReplacementFallbackState::alreadyReplaced},
      {"replaced, selection moved",
       [](EditorWorld& w) {
         // The 11-unit replaced value with the caret after its last character; the moved selection
         // does not hide the replacement.
         w.field().text = u"hello th\u00E9re";
         w.field().selection = {11, 0};
       },
       ReplacementFallbackState::alreadyReplaced},
      {"replaced, range unreadable",
       [](EditorWorld& w) {
         w.field().text = u"hello th\u00E9re";
         // An unreadable range (-25204) does not matter once the value already shows the
         // replacement.
         w.platform.answer(w.input, "AXSelectedTextRange", -25204);
       },
       ReplacementFallbackState::alreadyReplaced},
      {"selection moved by one",
       [](EditorWorld& w) {
         // The original value with a selection differing from start 6, length 5 in either start or
         // length counts as changed.
         w.field().selection = {7, 5};
       },
       changed},
      {"selection shorter",
       [](EditorWorld& w) {
         w.field().selection = {6, 4};
       },
       changed},
      {"value edited", [](EditorWorld& w) { w.field().text = u"hello world!"; }, changed},
      {"range not a range",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedTextRange", u"6"); },
       unavailable("Selected range is unavailable.")},
      {"identity changed", [](EditorWorld& w) { w.platform.answer(w.input, "AXTitle", u"Other"); },
       changed},
      {"identity changed and value unreadable",
       [](EditorWorld& w) {
         // The expected error shows that the identity mismatch takes precedence over the
         // unreadable value.
         w.platform.answer(w.input, "AXTitle", u"Other");
         w.platform.answer(w.input, "AXValue", -25212);
       },
       changed},
      {"focus moved to a twin",
       [](EditorWorld& w) {
         // A twin with the same value, selection and role takes focus. It is still reported as
         // changed because it is not the element handed to classify.
         const int twin = w.platform.addTextInput(EditorWorld::kPid, u"hello world", {6, 5});
         w.platform.answer(twin, "AXRole", u"AXTextArea");
         w.platform.focus(EditorWorld::kPid, twin);
       },
       changed},
      {"focus lookup fails",
       [](EditorWorld& w) { w.platform.answer(w.app, "AXFocusedUIElement", -25212); },
       lookupFailed("AXFocusedUIElement", "noValue")},
      {"value a number",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", OtherValue{}); },
       unavailable("Focused input value became unavailable during replacement.")},
      {"value unreadable", [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", -25212); },
       lookupFailed("AXValue", "noValue")},
      {"value disabled", [](EditorWorld& w) { w.platform.answer(w.input, "AXValue", -25211); },
       HelperError::permissionRequired()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    c.script(world);
    Result<ReplacementFallbackState> state = classify(world, u"hello th\u00E9re");
    // Comparing ok-ness first lets the failure message show the unexpected error.
    ASSERT_EQ(state.ok(), c.expected.ok()) << (state ? "ok" : state.error().message());
    if (state)
      EXPECT_EQ(*state, *c.expected);
    else
      EXPECT_EQ(state.error(), c.expected.error());
  }
}

// When `updated` equals the original text, the untouched input already holds the result, so it
// reads as alreadyReplaced rather than originalState.
TEST(FallbackState, ReplacingATextWithItselfIsAlreadyReplaced) {
  EditorWorld world;
  Result<ReplacementFallbackState> state = classify(world, u"hello world");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, ReplacementFallbackState::alreadyReplaced);
}

}  // namespace
}  // namespace selection_helper
