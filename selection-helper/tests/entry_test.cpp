/*
 * Drives runHelper end to end over FakePlatform and checks the exact bytes it writes to standard
 * output: command dispatch, argument parsing errors, the JSON success and failure replies of each
 * command, the mapping from error kind to reply code, and what happens when something throws or
 * the reply cannot be encoded. The run helper joins all standard output writes so each reply can
 * be compared as one string.
 */
#include "entry.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "test_world.h"

namespace selection_helper {
namespace {

using testing::EditorWorld;
using testing::FakePlatform;

// Runs the helper and returns everything it wrote to standard output.
std::string run(FakePlatform& platform, std::vector<std::string> argv) {
  runHelper(argv, platform);
  std::string out;
  for (const std::string& piece : platform.stdoutWrites) out += piece;
  return out;
}

// Builds the expected failure line by plain concatenation, so code and message must already be
// JSON-escaped; every reply ends with a newline.
std::string failure(const std::string& code, const std::string& message) {
  return R"({"ok":false,"code":")" + code + R"(","message":")" + message + "\"}\n";
}

const std::string kPermission = failure(
    "permission_required", "Enable Accessibility access for Orvo Desktop to use quickmend.");

TEST(Entry, DispatchesOnTheExactCommandWord) {
  struct Case {
    std::vector<std::string> argv;
    bool trusted;
    std::string reply;
  };
  // Dispatch compares the command word exactly: case, a trailing space and prefixes all make it
  // unknown, and the unknown word is echoed with quotes and newline escaped but the slash left as
  // is. Extra arguments after trust-status and prompt-trust are ignored, and a missing command is
  // reported whether argv is empty or holds only the program name.
  const Case cases[] = {
      {{}, true, failure("helper_error", "Missing command.")},
      {{"selection-helper"}, true, failure("helper_error", "Missing command.")},
      {{"h", "Trust-status"}, true, failure("helper_error", "Unknown command: Trust-status")},
      {{"h", "trust-status "}, true, failure("helper_error", "Unknown command: trust-status ")},
      {{"h", ""}, true, failure("helper_error", "Unknown command: ")},
      {{"h", "trust"}, true, failure("helper_error", "Unknown command: trust")},
      {{"h", "a/\"b\"\n"}, true, failure("helper_error", "Unknown command: a/\\\"b\\\"\\n")},
      {{"h", "trust-status", "--extra", "x"},
       false,
       R"({"ok":true,"data":{"trusted":false}})"
       "\n"},
      {{"h", "prompt-trust", "ignored"},
       true,
       R"({"ok":true,"data":{"trusted":true}})"
       "\n"},
      {{"h", "capture-selection"}, false, kPermission},
      {{"h", "replace-selection"}, false, kPermission},
      {{"h", "replace-selection"},
       true,
       failure("helper_error", "Missing integer argument: --pid")},
      // A malformed list is reported even without permission: parsing comes first.
      {{"h", "replace-selection", "--pid", "42", "stray"},
       false,
       failure("helper_error", "Unexpected argument: stray")},
      {{"h", "replace-selection", "--pid", "42", "--title"},
       false,
       failure("helper_error", "Missing value for --title")},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.trusted = c.trusted;
    EXPECT_EQ(run(platform, c.argv), c.reply);
    // Every reply, success or failure, arrives as exactly two writes to standard output.
    EXPECT_EQ(platform.stdoutWrites.size(), 2u);
  }
}

TEST(Entry, TrustStatusNeverPromptsAndPromptTrustDoes) {
  FakePlatform quiet;
  run(quiet, {"h", "trust-status"});
  // trust-status uses the non-prompting check and prompt-trust the prompting one; neither makes
  // any other platform call before writing its reply.
  EXPECT_EQ(quiet.calls, (std::vector<std::string>{"trusted", "stdout", "stdout"}));
  FakePlatform asking;
  run(asking, {"h", "prompt-trust"});
  EXPECT_EQ(asking.calls, (std::vector<std::string>{"trusted-prompt", "stdout", "stdout"}));
}

TEST(Entry, RunsBothSelectionCommands) {
  EditorWorld world;
  // The default world selects "world" at {6, 5}; only the role is answered, so unset identity
  // fields are left out of the JSON entirely.
  EXPECT_EQ(run(world.platform, {"h", "capture-selection"}),
            R"({"ok":true,"data":{"bundleId":"com.example.editor","appName":"Editor","pid":100,)"
            R"("selectedText":"world","selectedRange":{"location":6,"length":5},)"
            R"("focusedElement":{"role":"AXTextArea"}}})"
            "\n");

  EditorWorld other;
  EXPECT_EQ(
      run(other.platform, {"h", "replace-selection", "--pid", "100", "--bundle-id",
                           "com.example.editor", "--replacement-text", "there/\"you\"",
                           "--range-location", "6", "--range-length", "5", "--role", "AXTextArea"}),
      R"({"ok":true,"data":{"replaced":true}})"
      "\n");
  // Replacing {6, 5} leaves "hello " followed by the replacement, whose quotes and slash reach the
  // element unescaped.
  EXPECT_EQ(other.text(), u"hello there/\"you\"");

  EditorWorld moved;
  // Scripting the live range to {0, 5} makes it differ from the requested {6, 5}, so the
  // replacement is refused with selection_unavailable.
  moved.platform.answer(moved.input, "AXSelectedTextRange", TextRange{0, 5});
  EXPECT_EQ(run(moved.platform,
                {"h", "replace-selection", "--pid", "100", "--bundle-id", "", "--replacement-text",
                 "x", "--range-location", "6", "--range-length", "5", "--role", "AXTextArea"}),
            failure("selection_unavailable", "Selected range changed before replacement."));
}

TEST(Entry, EachErrorKindHasItsReplyCode) {
  struct Case {
    HelperError error;
    std::string code;
    std::string message;
  };
  // invalidArguments and helperError share the helper_error code, while the permission error
  // always carries its fixed message.
  const Case cases[] = {
      {HelperError::invalidArguments("Missing command."), "helper_error", "Missing command."},
      {HelperError::helperError("General trouble."), "helper_error", "General trouble."},
      {HelperError::selectionUnavailable("Gone."), "selection_unavailable", "Gone."},
      {HelperError::permissionRequired(), "permission_required",
       "Enable Accessibility access for Orvo Desktop to use quickmend."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.message);
    const HelperFailure failure = failureFor(c.error);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, c.message);
  }
}

TEST(Entry, AFailureOfAnyOtherKindIsAnUnexpectedError) {
  EditorWorld world;
  // afterCall runs after each logged call, so throwing on frontmost aborts captureSelection
  // partway; runHelper must turn an exception that is not a HelperError into the generic
  // helper_error reply.
  world.platform.afterCall = [](const std::string& call) {
    if (call == "frontmost") throw std::runtime_error("platform exploded");
  };
  EXPECT_EQ(run(world.platform, {"h", "capture-selection"}),
            failure("helper_error", "Unexpected quickmend helper error."));
}

TEST(Entry, AReplyThatCannotBeSerializedWritesNothing) {
  FakePlatform platform;
  // The invalid UTF-8 byte would be echoed in the unknown-command message; since that reply cannot
  // be encoded, nothing at all is written.
  EXPECT_EQ(run(platform, {"h", "\xFF"}), "");
  EXPECT_TRUE(platform.stdoutWrites.empty());

  // Range {0, 9} covers the unpaired surrogate at index 7, so the captured text cannot be encoded
  // and the output stays empty.
  EditorWorld world(u"broken \xD83D text", {0, 9});
  EXPECT_EQ(run(world.platform, {"h", "capture-selection"}), "");
}

}  // namespace
}  // namespace selection_helper
