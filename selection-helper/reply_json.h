// Serializes a reply as one compact JSON text.
#pragma once

#include <optional>
#include <string>

#include "reply_records.h"

namespace selection_helper {

// The JSON text of the reply, with no line break inside it; nothing when the reply
// cannot be serialized (a text that is not well-formed Unicode).
std::optional<std::string> serializeReply(const Reply& reply);

}  // namespace selection_helper
