// The framing every reply must have: nothing at all, or one JSON text without a
// line break, valid UTF-8, followed by a single line feed in a second write.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace selection_helper::fuzzing {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Returns the parsed reply, or a discarded value when nothing was written.
inline nlohmann::json checkFraming(const std::vector<std::string>& writes) {
  if (writes.empty()) return nlohmann::json(nlohmann::json::value_t::discarded);
  require(writes.size() == 2);
  require(writes[1] == "\n");
  const std::string& text = writes[0];
  require(!text.empty());
  require(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos);
  // Parsing fails on invalid UTF-8 as well as on malformed JSON.
  nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
  require(!reply.is_discarded());
  require(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean());
  // Compact: re-serializing gives the same bytes back (no insignificant whitespace,
  // solidus unescaped, non-ASCII as UTF-8).
  require(nlohmann::ordered_json::parse(text).dump(-1, ' ', false) == text);
  return reply;
}

}  // namespace selection_helper::fuzzing
