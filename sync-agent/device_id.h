// Syncthing device ids as people type them: 56 base32 characters in groups of 7, every
// 14th a Luhn check character over the 13 before it, so a mistyped id is refused before
// it is ever saved.
#pragma once

#include <string>

#include "result.h"

namespace orvo::sync {

// The id in Syncthing's own form (upper case, groups of 7 joined by "-"), or why `text`
// is not one. Dashes and spaces anywhere, lower case, and the digits 0, 1 and 8 typed for
// the letters O, I and B are taken as Syncthing takes them.
Result<std::string> CanonicalDeviceId(const std::string& text);

}  // namespace orvo::sync
