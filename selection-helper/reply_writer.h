// Writes one reply to standard output with the helper's framing.
#pragma once

#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

// The JSON text in one write, then a single line feed in a second write. When the
// reply cannot be serialized nothing at all is written.
void writeJSON(Platform& platform, const Reply& reply);

}  // namespace selection_helper
