/*
 * Checks the reply serializer and writer. serializeReply turns a success or failure Reply into one
 * line of compact JSON, or yields nothing when one of its strings has no UTF-8 form. writeJSON
 * sends that text and then a single line feed to the platform's standard output, or writes nothing
 * at all. Each case compares the whole output string, so key order and the absence of spaces are
 * checked too.
 */
#include "reply_json.h"

#include <string>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "reply_writer.h"

namespace selection_helper {
namespace {

// Sets only pid, text and range. The optional names and focused-element fields stay empty, so the
// expected JSON omits those keys and shows an empty focusedElement object.
CaptureResponse someCapture() {
  CaptureResponse capture;
  capture.pid = 812;
  capture.selectedText = u"some text";
  capture.selectedRange = {4, 9};
  return capture;
}

TEST(ReplyJson, WritesEachRecordCompactlyWithOptionalFieldsOmitted) {
  CaptureResponse full = someCapture();
  full.bundleId = u"com.example.editor";
  full.appName = u"Editor";
  // A location of 5000000000 is beyond 32-bit range, so the expected text checks that range
  // numbers are written at full 64-bit width.
  full.selectedRange = {5000000000LL, 0};
  full.focusedElement.role = u"AXTextArea";
  full.focusedElement.subrole = u"AXSecure";
  full.focusedElement.identifier = u"body";
  full.focusedElement.title = u"Notes";
  full.focusedElement.description = u"Note body";
  CaptureResponse roleOnly = someCapture();
  roleOnly.focusedElement.role = u"AXTextField";

  struct Case {
    Reply reply;
    std::string json;
  };
  const Case cases[] = {
      {HelperSuccess(TrustStatusResponse{false}), R"({"ok":true,"data":{"trusted":false}})"},
      {HelperSuccess(TrustStatusResponse{true}), R"({"ok":true,"data":{"trusted":true}})"},
      {HelperSuccess(ReplaceResponse{}), R"({"ok":true,"data":{"replaced":true}})"},
      {HelperFailure("helper_error", "Missing command."),
       R"({"ok":false,"code":"helper_error","message":"Missing command."})"},
      {HelperSuccess(someCapture()),
       R"({"ok":true,"data":{"pid":812,"selectedText":"some text",)"
       R"("selectedRange":{"location":4,"length":9},"focusedElement":{}}})"},
      {HelperSuccess(roleOnly),
       R"({"ok":true,"data":{"pid":812,"selectedText":"some text",)"
       R"("selectedRange":{"location":4,"length":9},"focusedElement":{"role":"AXTextField"}}})"},
      {HelperSuccess(full),
       R"({"ok":true,"data":{"bundleId":"com.example.editor","appName":"Editor","pid":812,)"
       R"("selectedText":"some text","selectedRange":{"location":5000000000,"length":0},)"
       R"("focusedElement":{"role":"AXTextArea","subrole":"AXSecure","identifier":"body",)"
       R"("title":"Notes","description":"Note body"}}})"},
  };
  // The expected strings fix the key order as bundleId, appName, pid, selectedText, selectedRange,
  // focusedElement. Each focused-element field appears only when it is set.
  for (const Case& c : cases) {
    EXPECT_EQ(serializeReply(c.reply), c.json);
  }
}

TEST(ReplyJson, EscapesOnlyWhatKeepsTheReplyOnOneLine) {
  const std::string message =
      "a/b \"q\" back\\slash\nline\ttab\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8";
  EXPECT_EQ(serializeReply(HelperFailure("selection_unavailable", message)),
            "{\"ok\":false,\"code\":\"selection_unavailable\",\"message\":"
            "\"a/b \\\"q\\\" back\\\\slash\\nline\\ttab\\u0001\\u001f\x7f caf\xC3\xA9 "
            "\xF0\x9F\x98\x80 \xE2\x80\xA8\"}");
}

TEST(ReplyJson, TextsWithoutUtf8FormAreNotSerialized) {
  // A lone 0xFF byte is not valid UTF-8, so even a failure reply is refused.
  EXPECT_FALSE(serializeReply(HelperFailure("helper_error", "Unknown command: \xFF")));
  CaptureResponse capture = someCapture();
  // An unpaired high surrogate has no UTF-8 form.
  capture.selectedText = u"half \xD83D pair";
  EXPECT_FALSE(serializeReply(HelperSuccess(capture)));
  capture = someCapture();
  // A lone low surrogate in a nested focused-element field also makes the whole reply fail.
  capture.focusedElement.title = u"\xDC00";
  EXPECT_FALSE(serializeReply(HelperSuccess(capture)));
}

TEST(ReplyWriter, WritesTextThenOneLineFeedOrNothing) {
  testing::FakePlatform platform;
  // The fake platform records each write separately, so the text and the line feed are two
  // entries.
  writeJSON(platform, HelperSuccess(TrustStatusResponse{false}));
  EXPECT_EQ(platform.stdoutWrites,
            (std::vector<std::string>{R"({"ok":true,"data":{"trusted":false}})", "\n"}));

  testing::FakePlatform silent;
  // 0xC3 starts a two-byte sequence that never ends, so neither the text nor the line feed is
  // written.
  writeJSON(silent, HelperFailure("helper_error", "bad \xC3"));
  EXPECT_TRUE(silent.stdoutWrites.empty());
}

}  // namespace
}  // namespace selection_helper
