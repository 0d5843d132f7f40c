/*
 * Writes a serialized reply followed by a line feed. An unserializable reply gives no output at
 * all instead of an empty line.
 */
#include "reply_writer.h"

#include "reply_json.h"

namespace selection_helper {

void writeJSON(Platform& platform, const Reply& reply) {
  const std::optional<std::string> text = serializeReply(reply);
  if (!text) return;
  platform.writeStandardOutput(*text);
  platform.writeStandardOutput("\n");
}

}  // namespace selection_helper
