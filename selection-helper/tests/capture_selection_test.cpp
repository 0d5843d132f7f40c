/*
 * Exercises captureSelection against a scripted FakePlatform, mostly through EditorWorld, checking
 * the successful reply, which error wins when several things are wrong, the exact sequence of
 * platform calls, and the fallback to the system-wide focused element. Each test builds its own
 * world, scripts attribute answers on the application or input element, then compares the Result
 * or the recorded call log.
 */
#include "capture_selection.h"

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

TEST(CaptureSelection, ReportsTheTrimmedTextWithTheUntrimmedRange) {
  // With range {3, 8} the selected slice of "say  hello\n now" is "  hello\n" (indices 3 through
  // 10); the reply trims it to "hello" but keeps the range exactly as given, and the title " Notes
  // " is trimmed to "Notes" the same way.
  EditorWorld world(u"say  hello\n now", {3, 8});
  world.platform.answer(world.input, "AXTitle", u" Notes ");
  Result<CaptureResponse> capture = captureSelection(world.platform);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->bundleId, u"com.example.editor");
  EXPECT_EQ(capture->appName, u"Editor");
  EXPECT_EQ(capture->pid, EditorWorld::kPid);
  EXPECT_EQ(capture->selectedText, u"hello");
  EXPECT_EQ(capture->selectedRange, (SelectedRange{3, 8}));
  ElementIdentity identity;
  identity.role = u"AXTextArea";
  identity.title = u"Notes";
  // Only role and title are set here, so every other identity field is expected to stay at its
  // default.
  EXPECT_EQ(capture->focusedElement, identity);
}

TEST(CaptureSelection, FailsAtTheFirstProblemInOrder) {
  struct Case {
    const char* name;
    std::function<void(EditorWorld&)> script;
    HelperError error;
  };
  // Each case starts from a fresh default world and changes one or two things; where two problems
  // coexist, the expected error shows which check runs first: the owner is resolved before the
  // text is read, the text is read before the range, and an empty text is rejected only after the
  // range has been read successfully.
  const Case cases[] = {
      {"blank selection",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedText", u"   \n"); },
       unavailable("No selected text was found in the focused input.")},
      {"empty selection",
       [](EditorWorld& w) {
         // A zero-length selection makes the fake derive an empty AXSelectedText, so it fails like
         // a blank one.
         w.field().selection = {3, 0};
       },
       unavailable("No selected text was found in the focused input.")},
      {"selected text not a string",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedText", OtherValue{}); },
       unavailable("No selected text was found in the focused input.")},
      {"selected text unreadable",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedText", -25212); },
       lookupFailed("AXSelectedText", "noValue")},
      {"selected text disabled",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedText", -25211); },
       HelperError::permissionRequired()},
      {"range not a range",
       [](EditorWorld& w) { w.platform.answer(w.input, "AXSelectedTextRange", u"6"); },
       unavailable("Selected range is unavailable.")},
      {"range unreadable and no text, range wins",
       [](EditorWorld& w) {
         // Empty text alone would give the unavailable error, but the failed range read is
         // reported instead, so emptiness is judged only after both reads.
         w.platform.answer(w.input, "AXSelectedText", u"");
         w.platform.answer(w.input, "AXSelectedTextRange", -25204);
       },
       lookupFailed("AXSelectedTextRange", "cannotComplete")},
      {"text and range both unreadable, text read first",
       [](EditorWorld& w) {
         w.platform.answer(w.input, "AXSelectedText", -25212);
         w.platform.answer(w.input, "AXSelectedTextRange", -25204);
       },
       lookupFailed("AXSelectedText", "noValue")},
      {"owner not running", [](EditorWorld& w) { w.field().ownerPid = 555; },
       unavailable("Focused application could not be resolved.")},
      {"owner not running and text unreadable, owner resolved first",
       [](EditorWorld& w) {
         // Pid 555 has no registered application, so runningApplication finds nothing and the
         // unreadable text is never reached.
         w.field().ownerPid = 555;
         w.platform.answer(w.input, "AXSelectedText", -25212);
       },
       unavailable("Focused application could not be resolved.")},
      {"owner unknown", [](EditorWorld& w) { w.field().ownerPid.reset(); },
       unavailable("Focused application could not be resolved.")},
      {"focus lookup unsupported",
       [](EditorWorld& w) { w.platform.answer(w.app, "AXFocusedUIElement", -25205); },
       lookupFailed("AXFocusedUIElement", "attributeUnsupported")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorWorld world;
    c.script(world);
    EXPECT_EQ(errorOf(captureSelection(world.platform)), c.error);
  }
}

TEST(CaptureSelection, UntrustedStopsBeforeLookingAtAnything) {
  EditorWorld world;
  // With trust refused, captureSelection must stop after the prompting trust check; the call log
  // proves that no application or element was queried.
  world.platform.trusted = false;
  EXPECT_EQ(errorOf(captureSelection(world.platform)), HelperError::permissionRequired());
  EXPECT_EQ(world.platform.calls, std::vector<std::string>{"trusted-prompt"});
}

TEST(CaptureSelection, ReadsEachAttributeOnceInOrder) {
  EditorWorld world;
  ASSERT_TRUE(captureSelection(world.platform));
  const std::string app = std::to_string(world.app);
  const std::string input = std::to_string(world.input);
  // The log pins both order and count: each attribute appears once, and the owner is looked up
  // through the input's pid before any text is read.
  EXPECT_EQ(world.platform.calls,
            (std::vector<std::string>{
                "trusted-prompt", "frontmost", "application 100", "copy " + app + " AXFocusedUIElement",
                "pid " + input, "running 100", "copy " + input + " AXSelectedText",
                "copy " + input + " AXSelectedTextRange", "copy " + input + " AXRole",
                "copy " + input + " AXSubrole", "copy " + input + " AXIdentifier",
                "copy " + input + " AXTitle", "copy " + input + " AXDescription"}));
}

TEST(CaptureSelection, OmitsWhatTheApplicationDoesNotReport) {
  FakePlatform platform;
  // The application has no bundle id or name and the input answers no identity attributes, so
  // those reply fields must be nullopt rather than empty strings.
  platform.addApplication(812, std::nullopt, std::nullopt);
  // Range {4, 9} of "....some text" selects "some text", which trimming leaves unchanged.
  const int input = platform.addTextInput(812, u"....some text", {4, 9});
  platform.focus(812, input);
  platform.frontmostPid = 812;
  Result<CaptureResponse> capture = captureSelection(platform);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->bundleId, std::nullopt);
  EXPECT_EQ(capture->appName, std::nullopt);
  EXPECT_EQ(capture->focusedElement, ElementIdentity{});
}

TEST(CaptureSelection, AfterFallbackDescribesTheElementsOwner) {
  EditorWorld world;
  world.platform.addApplication(300, u"com.example.popup", std::nullopt);
  const int popupInput = world.platform.addTextInput(300, u"popup text", {0, 5});
  // The application's own focus lookup fails, so captureSelection falls back to the system-wide
  // element, which points at an input owned by pid 300; the reply must then describe pid 300 and
  // its bundle id, not the frontmost editor.
  world.platform.answer(world.app, "AXFocusedUIElement", -25212);
  world.platform.answer(FakePlatform::kSystemWideId, "AXFocusedUIElement",
                        world.platform.handle(popupInput));
  Result<CaptureResponse> capture = captureSelection(world.platform);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->pid, 300);
  EXPECT_EQ(capture->bundleId, u"com.example.popup");
  EXPECT_EQ(capture->selectedText, u"popup");
}

}  // namespace
}  // namespace selection_helper
