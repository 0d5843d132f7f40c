/*
 * Turns the raw command-line tokens of replace-selection into a name-to-value map and reads typed
 * values out of it. Parsing only pairs the tokens. Each lookup then decides how a missing or
 * malformed value fails: integers are parsed strictly in base 10, and texts are converted from
 * UTF-8.
 */
#include "replace_arguments.h"

#include <algorithm>
#include <charconv>

#include "text.h"

namespace selection_helper {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts exactly one optional sign followed by at least one ASCII digit; "", "-", "+" and "1e3"
// are rejected before from_chars runs.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits beyond the int64 range, e.g. 9223372036854775808, make from_chars report an error, so
  // they also give nothing.
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

const std::string* find(const ArgumentMap& arguments, std::string_view option) {
  // The key is copied into a std::string because the map's default hash and equality take
  // std::string keys only.
  const auto found = arguments.find(std::string(option));
  return found == arguments.end() ? nullptr : &found->second;
}

}  // namespace

Result<ArgumentMap> parseArguments(std::span<const std::string> arguments) {
  ArgumentMap map;
  // Tokens are consumed two at a time, so an odd count ends with a key that has no value. A value
  // may itself start with "--" because only even positions are checked as keys.
  for (std::size_t position = 0; position < arguments.size(); position += 2) {
    const std::string& key = arguments[position];
    if (!key.starts_with("--")) {
      return HelperError::invalidArguments("Unexpected argument: " + key);
    }
    if (position + 1 >= arguments.size()) {
      return HelperError::invalidArguments("Missing value for " + key);
    }
    map.insert_or_assign(key, arguments[position + 1]);
  }
  return map;
}

Result<std::int64_t> integerArgument(const ArgumentMap& arguments, std::string_view option) {
  const std::string* value = find(arguments, option);
  std::optional<std::int64_t> number = value ? parseDecimal(*value) : std::nullopt;
  if (!number) {
    return HelperError::invalidArguments("Missing integer argument: " + std::string(option));
  }
  return *number;
}

Result<std::u16string> stringArgument(const ArgumentMap& arguments, std::string_view option) {
  const std::string* value = find(arguments, option);
  std::optional<std::u16string> text = value ? utf8ToUtf16(*value) : std::nullopt;
  if (!text) {
    return HelperError::invalidArguments("Missing string argument: " + std::string(option));
  }
  return std::move(*text);
}

std::optional<std::u16string> optionalIdentityArgument(const ArgumentMap& arguments,
                                                       std::string_view option) {
  const std::string* value = find(arguments, option);
  // An empty value counts as absent, so "--title" with an empty value behaves like an omitted
  // --title. A value that is not UTF-8 is converted lossily instead of being rejected.
  if (value == nullptr || value->empty()) return std::nullopt;
  return utf8ToUtf16Lossy(*value);
}

}  // namespace selection_helper
