// The pure computation of a replacement: mapping a captured range onto the input's
// value and building the updated value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selection_helper {

// The value with [location, location + length) replaced, counting UTF-16 code
// units; nothing when the range is negative, runs past the end, or starts or ends
// inside an extended grapheme cluster.
std::optional<std::u16string> replaceRangeInValue(std::u16string_view value, std::int64_t location,
                                                  std::int64_t length,
                                                  std::u16string_view replacement);

}  // namespace selection_helper
