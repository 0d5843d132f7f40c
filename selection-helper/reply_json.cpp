/*
 * Turns a reply variant into compact JSON by visiting it with one toJson overload per record type.
 * An insertion-ordered JSON object makes keys come out in the order they are set. UTF-16 texts
 * become UTF-8 on the way, and a text that cannot be converted, or a library serialization error,
 * makes the whole reply unserializable instead of partly written.
 */
#include "reply_json.h"

#include <nlohmann/json.hpp>

#include "text.h"

namespace selection_helper {
namespace {

using Json = nlohmann::ordered_json;

// Thrown when a text has no UTF-8 form; caught below, so no reply is written.
struct UnserializableText {};

// Throwing lets a failed conversion anywhere in the nested objects abandon the whole reply in one
// step, without every toJson returning an optional.
std::string utf8(const std::u16string& text) {
  std::optional<std::string> converted = utf16ToUtf8(text);
  if (!converted) throw UnserializableText{};
  return std::move(*converted);
}

// An absent optional leaves the key out instead of writing null; a present but empty text is still
// written as an empty string.
void putOptional(Json& object, const char* key, const std::optional<std::u16string>& text) {
  if (text) object[key] = utf8(*text);
}

Json toJson(const SelectedRange& range) {
  Json object = Json::object();
  object["location"] = range.location;
  object["length"] = range.length;
  return object;
}

Json toJson(const ElementIdentity& identity) {
  Json object = Json::object();
  putOptional(object, "role", identity.role);
  putOptional(object, "subrole", identity.subrole);
  putOptional(object, "identifier", identity.identifier);
  putOptional(object, "title", identity.title);
  putOptional(object, "description", identity.description);
  return object;
}

Json toJson(const TrustStatusResponse& response) {
  Json object = Json::object();
  object["trusted"] = response.trusted;
  return object;
}

Json toJson(const CaptureResponse& response) {
  Json object = Json::object();
  putOptional(object, "bundleId", response.bundleId);
  putOptional(object, "appName", response.appName);
  object["pid"] = response.pid;
  // selectedText is not optional, so the key is always present, even when the text is empty.
  object["selectedText"] = utf8(response.selectedText);
  object["selectedRange"] = toJson(response.selectedRange);
  object["focusedElement"] = toJson(response.focusedElement);
  return object;
}

Json toJson(const ReplaceResponse& response) {
  Json object = Json::object();
  object["replaced"] = response.replaced;
  return object;
}

Json toJson(const HelperSuccess& success) {
  Json object = Json::object();
  object["ok"] = success.ok;
  // std::visit picks the toJson overload for the payload's alternative, so data holds exactly one
  // of the three response shapes.
  object["data"] = std::visit([](const auto& payload) { return toJson(payload); }, success.data);
  return object;
}

Json toJson(const HelperFailure& failure) {
  Json object = Json::object();
  object["ok"] = failure.ok;
  // code and message are already byte strings; the strict handler in dump is what rejects a
  // message that is not valid UTF-8.
  object["code"] = failure.code;
  object["message"] = failure.message;
  return object;
}

}  // namespace

std::optional<std::string> serializeReply(const Reply& reply) {
  try {
    const Json json = std::visit([](const auto& record) { return toJson(record); }, reply);
    // Compact, UTF-8 as is (no \u escapes for non-ASCII), and a strict failure on
    // any string that is not valid UTF-8.
    return json.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const UnserializableText&) {
    // Both a failed conversion and a library error give nothing, so the caller writes no output at
    // all.
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace selection_helper
