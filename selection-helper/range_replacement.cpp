/*
 * Validates a captured UTF-16 range against the input's current value and splices the replacement
 * in. No platform calls happen here, so the replace path can compute the expected updated value
 * before writing anything.
 */
#include "range_replacement.h"

#include "text.h"

namespace selection_helper {

std::optional<std::u16string> replaceRangeInValue(std::u16string_view value, std::int64_t location,
                                                  std::int64_t length,
                                                  std::u16string_view replacement) {
  const auto size = static_cast<std::int64_t>(value.size());
  // Testing length > size - location instead of location + length > size keeps the sum from
  // overflowing; e.g. size 10, location 4, length 7 fails because 7 > 6.
  if (location < 0 || length < 0 || location > size || length > size - location) {
    return std::nullopt;
  }
  const std::int64_t end = location + length;
  if (!onGraphemeBoundaries(value, location, end)) return std::nullopt;

  const auto start = static_cast<std::size_t>(location);
  const auto stop = static_cast<std::size_t>(end);
  std::u16string updated;
  updated.reserve(value.size() - (stop - start) + replacement.size());
  updated.append(value.substr(0, start));
  updated.append(replacement);
  updated.append(value.substr(stop));
  return updated;
}

}  // namespace selection_helper
