// The named options of replace-selection: parsing them into a map, and the typed
// lookups the replace path reads it with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "helper_error.h"

namespace selection_helper {

// Option name ("--pid", leading dashes included) to its value as passed (UTF-8 bytes).
using ArgumentMap = std::unordered_map<std::string, std::string>;

// Pairs of "--name value"; the last occurrence of an option wins.
Result<ArgumentMap> parseArguments(std::span<const std::string> arguments);

// A base-10 64-bit signed integer: an optional sign, then ASCII digits only.
// Missing and malformed values give the same failure.
Result<std::int64_t> integerArgument(const ArgumentMap& arguments, std::string_view option);
// The value as UTF-16 text, empty allowed. A value that is not UTF-8 counts as missing.
Result<std::u16string> stringArgument(const ArgumentMap& arguments, std::string_view option);
// The value as UTF-16 text, untrimmed; absent when missing or empty. Never fails.
std::optional<std::u16string> optionalIdentityArgument(const ArgumentMap& arguments,
                                                       std::string_view option);

}  // namespace selection_helper
