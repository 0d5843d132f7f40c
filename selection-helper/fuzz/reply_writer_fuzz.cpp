// Fuzzes the reply writer with every record shape and arbitrary texts, well-formed
// or not: each reply is one compact JSON line, or nothing when a text has no UTF-8
// form.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "recording_platform.h"
#include "reply_check.h"
#include "reply_writer.h"
#include "text.h"

using namespace selection_helper;
using fuzzing::require;

namespace {

// Raw code units, lone surrogates included.
std::u16string anyUtf16(FuzzedDataProvider& input) {
  // The length, from 0 to 64, is drawn first, then each unit. Units drawn after the input runs out
  // are zero, because FuzzedDataProvider then returns the range minimum.
  std::u16string text(input.ConsumeIntegralInRange<std::size_t>(0, 64), u'\0');
  for (char16_t& unit : text) unit = input.ConsumeIntegral<char16_t>();
  return text;
}

// One bool decides absence, so both absent fields and present empty ones get exercised.
std::optional<std::u16string> maybeUtf16(FuzzedDataProvider& input) {
  if (!input.ConsumeBool()) return std::nullopt;
  return anyUtf16(input);
}

// An absent field counts as well-formed because it is left out of the reply, as the contains
// checks below require. A present text is well-formed only when utf16ToUtf8 yields a value, which
// a lone surrogate prevents.
bool wellFormed(const std::optional<std::u16string>& text) {
  return !text || utf16ToUtf8(*text).has_value();
}

// Called only once the reply has been found serializable, so the dereference has a value.
std::string asUtf8(const std::u16string& text) { return *utf16ToUtf8(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  fuzzing::RecordingPlatform platform;

  // Picks one of four record shapes: a failure, a capture, a trust status, or a replacement.
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
      const std::string code = input.ConsumeRandomLengthString(32);
      const std::string message = input.ConsumeRemainingBytesAsString();
      writeJSON(platform, HelperFailure(code, message));
      // The failure case takes code and message as raw bytes. The reply must be written exactly
      // when both decode as UTF-8, and nothing must be written otherwise.
      const bool serializable = utf8ToUtf16(code) && utf8ToUtf16(message);
      const nlohmann::json reply = fuzzing::checkFraming(platform.writes);
      require(serializable != reply.is_discarded());
      if (serializable) {
        // A failure reply has exactly the keys ok, code and message.
        require(reply.size() == 3 && reply["ok"] == false);
        require(reply["code"] == code && reply["message"] == message);
      }
      break;
    }
    case 1: {
      CaptureResponse capture;
      capture.bundleId = maybeUtf16(input);
      capture.appName = maybeUtf16(input);
      capture.pid = input.ConsumeIntegral<std::int32_t>();
      capture.selectedText = anyUtf16(input);
      capture.selectedRange = {input.ConsumeIntegral<std::int64_t>(),
                               input.ConsumeIntegral<std::int64_t>()};
      ElementIdentity& identity = capture.focusedElement;
      identity.role = maybeUtf16(input);
      identity.subrole = maybeUtf16(input);
      identity.identifier = maybeUtf16(input);
      identity.title = maybeUtf16(input);
      identity.description = maybeUtf16(input);
      writeJSON(platform, HelperSuccess(capture));

      // One ill-formed field anywhere must suppress the whole reply. This includes fields such as
      // description that the checks below never look at.
      const bool serializable = wellFormed(capture.bundleId) && wellFormed(capture.appName) &&
                                wellFormed(capture.selectedText) && wellFormed(identity.role) &&
                                wellFormed(identity.subrole) && wellFormed(identity.identifier) &&
                                wellFormed(identity.title) && wellFormed(identity.description);
      const nlohmann::json reply = fuzzing::checkFraming(platform.writes);
      require(serializable != reply.is_discarded());
      // Past this point only a sample of the payload fields is compared with the record.
      if (!serializable) break;
      const nlohmann::json& payload = reply["data"];
      require(reply["ok"] == true);
      require(payload["pid"] == capture.pid);
      require(payload["selectedText"] == asUtf8(capture.selectedText));
      // Both values are drawn across the whole int64 range, so extremes such as the minimum must
      // come back unchanged.
      require(payload["selectedRange"]["location"] == capture.selectedRange.location);
      require(payload["selectedRange"]["length"] == capture.selectedRange.length);
      require(payload.contains("bundleId") == capture.bundleId.has_value());
      require(payload.contains("appName") == capture.appName.has_value());
      require(payload["focusedElement"].is_object());
      require(payload["focusedElement"].contains("title") == identity.title.has_value());
      if (identity.title) require(payload["focusedElement"]["title"] == asUtf8(*identity.title));
      break;
    }
    case 2: {
      const bool trusted = input.ConsumeBool();
      writeJSON(platform, HelperSuccess(TrustStatusResponse{trusted}));
      const nlohmann::json reply = fuzzing::checkFraming(platform.writes);
      // A bool field always has a UTF-8 form, so this shape must always produce a reply.
      require(reply["data"]["trusted"] == trusted);
      break;
    }
    default: {
      writeJSON(platform, HelperSuccess(ReplaceResponse{}));
      // The record has no fields that depend on the input, so the exact bytes of the first write
      // are pinned, including key order and the absence of whitespace.
      require(platform.writes.at(0) == R"({"ok":true,"data":{"replaced":true}})");
      break;
    }
  }
  return 0;
}
