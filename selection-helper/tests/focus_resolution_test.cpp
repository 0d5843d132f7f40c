/*
 * Checks the focus-resolution helpers against the scripted FakePlatform. It covers which
 * focused-element lookup failures count as transient, and how capture prefers the frontmost
 * application's focus and turns to the system-wide element only after a transient failure or when
 * no application is frontmost. It also covers how a pid resolves to a running application and how
 * an element's identity is read. EditorWorld supplies a frontmost editor with an input, and the
 * tests count logged calls to prove which lookups were made.
 */
#include "focus_resolution.h"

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

// Only the focused-element attribute with the exact reasons noValue or cannotComplete is
// transient. The same words under another attribute, in different case, or inside a non-lookup
// error kind are not.
TEST(TransientLookupError, OnlyNoValueOrCannotCompleteOfTheFocusLookup) {
  struct Case {
    HelperError error;
    bool transient;
  };
  const Case cases[] = {
      {lookupFailed("AXFocusedUIElement", "noValue"), true},
      {lookupFailed("AXFocusedUIElement", "cannotComplete"), true},
      {lookupFailed("AXFocusedUIElement", "attributeUnsupported"), false},
      {lookupFailed("AXSelectedText", "noValue"), false},
      {unavailable("AXFocusedUIElement cannotcomplete"), false},  // case-sensitive
      {unavailable("Focused Accessibility element is unavailable."), false},
      {HelperError::permissionRequired(), false},
      {HelperError::invalidArguments("AXFocusedUIElement noValue"), false},
      {HelperError::helperError("AXFocusedUIElement noValue"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTransientFocusedElementLookupError(c.error), c.transient) << c.error;
  }
}

// A second application, pid 200, whose input is the system-wide focus. A result of otherInput
// therefore shows the fallback ran, and a result of world.input shows it did not.
class CaptureFocus : public ::testing::Test {
 protected:
  CaptureFocus() {
    other = world.platform.addApplication(200, u"com.example.other", u"Other");
    otherInput = world.platform.addTextInput(200, u"x", {0, 1});
    world.platform.answer(FakePlatform::kSystemWideId, "AXFocusedUIElement",
                          world.platform.handle(otherInput));
  }
  Result<Element> capture() {
    return focusedElementForCapture(world.platform, world.platform.frontmostApplication());
  }
  EditorWorld world;
  int other = 0;
  int otherInput = 0;
};

TEST_F(CaptureFocus, UsesTheFrontmostApplicationsFocus) {
  Result<Element> found = capture();
  ASSERT_TRUE(found);
  EXPECT_EQ(FakePlatform::idOf(*found), world.input);
  EXPECT_EQ(world.platform.count("system-wide"), 0);
}

// The codes -25212 and -25204 lead on to the system-wide lookup. -25205 and -25211 fail at once
// with their own errors, and a read that succeeds with text instead of an element is reported as
// unavailable, also without fallback.
TEST_F(CaptureFocus, FallsBackSystemWideOnlyAfterATransientFailure) {
  struct Case {
    AttributeRead appAnswer;
    std::optional<HelperError> failure;  // nothing: the system-wide element is used
  };
  const Case cases[] = {
      {{-25212, std::nullopt}, std::nullopt},
      {{-25204, std::nullopt}, std::nullopt},
      {{-25205, std::nullopt}, lookupFailed("AXFocusedUIElement", "attributeUnsupported")},
      {{-25211, std::nullopt}, HelperError::permissionRequired()},
      {{0, u"text"}, unavailable("Focused Accessibility element is unavailable.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    world.platform.element(world.app).answers["AXFocusedUIElement"] = c.appAnswer;
    // Clearing the log for each case makes the system-wide count 0 or 1 for this case alone.
    world.platform.calls.clear();
    Result<Element> found = capture();
    if (c.failure) {
      EXPECT_EQ(errorOf(found), *c.failure);
      EXPECT_EQ(world.platform.count("system-wide"), 0);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(FakePlatform::idOf(*found), otherInput);
      EXPECT_EQ(world.platform.count("system-wide"), 1);
    }
  }
}

// The error returned is the system-wide one (-25212 read as noValue), not the application's
// transient -25204.
TEST_F(CaptureFocus, ASystemWideFailureReplacesTheFirstOne) {
  world.platform.answer(world.app, "AXFocusedUIElement", -25204);
  world.platform.answer(FakePlatform::kSystemWideId, "AXFocusedUIElement", -25212);
  EXPECT_EQ(errorOf(capture()), lookupFailed("AXFocusedUIElement", "noValue"));
  EXPECT_EQ(world.platform.count("copy"), 2);  // one lookup each, no retry
}

// With no frontmost pid the application element is never asked, so its count stays 0.
TEST_F(CaptureFocus, WithoutAFrontmostApplicationLooksSystemWide) {
  world.platform.frontmostPid.reset();
  Result<Element> found = capture();
  ASSERT_TRUE(found);
  EXPECT_EQ(FakePlatform::idOf(*found), otherInput);
  EXPECT_EQ(world.platform.count("application"), 0);
}

// kPid is the editor EditorWorld registers; 4242 was never added as an application.
TEST(RunningApplication, UnknownPidIsUnresolved) {
  EditorWorld world;
  EXPECT_TRUE(runningApplication(world.platform, EditorWorld::kPid));
  EXPECT_EQ(errorOf(runningApplication(world.platform, 4242)),
            unavailable("Focused application could not be resolved."));
}

// Surrounding spaces, newlines and tabs are trimmed. An empty string, a non-text value and an
// error code all read as absent, and after permission is withdrawn every field is absent rather
// than the call failing.
TEST(ElementIdentity, ReadsFiveTrimmedAttributesAndNeverFails) {
  FakePlatform platform;
  const int id = platform.addElement(1);
  platform.answer(id, "AXRole", u"AXTextField  ");
  platform.answer(id, "AXSubrole", -25211);  // missing permission reads as absent too
  platform.answer(id, "AXIdentifier", OtherValue{});
  platform.answer(id, "AXTitle", u"");
  platform.answer(id, "AXDescription", u"\n Search \t");
  ElementIdentity expected;
  expected.role = u"AXTextField";
  expected.description = u"Search";
  EXPECT_EQ(elementIdentity(platform, platform.handle(id)), expected);

  platform.withdrawPermission();
  EXPECT_EQ(elementIdentity(platform, platform.handle(id)), ElementIdentity{});
}

}  // namespace
}  // namespace selection_helper
