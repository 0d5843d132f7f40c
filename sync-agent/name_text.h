// File names are bytes: Linux allows any sequence but "/" and NUL. What Syncthing and
// JSON can carry is narrower, so these say where a name stops being plain text.
#pragma once

#include <string>
#include <string_view>

namespace orvo::sync {

bool IsValidUtf8(std::string_view text);

// Whether the text ends in a character Syncthing's ignore parser trims from a line (the
// Unicode White_Space set, as Go's unicode.IsSpace has it). Text that is not UTF-8 is
// taken to end in one: nothing is promised about how it would be read.
bool EndsInUnicodeSpace(std::string_view text);

}  // namespace orvo::sync
