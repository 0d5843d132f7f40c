// Chromium reports the bounds of a selection counting every character outside the
// Basic Multilingual Plane as nothing, while its text and caret count code points:
// after "👍🏽 " a selection of code points 20..23 reads as 18..21. The caret sits at
// one end of the selection and is right, and it tells the true bounds apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace selection_helper::atspi {

// The selection's true bounds in code points of `text` (UTF-16), from the reported
// bounds and the caret; nothing when they cannot be told for certain (the caret at
// neither end, or a bound next to a character outside the BMP, where two true
// offsets read alike). A text without such characters keeps its bounds.
std::optional<std::pair<std::int64_t, std::int64_t>> chromiumSelectionBounds(std::u16string_view text,
                                                                            std::int64_t reportedStart,
                                                                            std::int64_t reportedEnd,
                                                                            std::int64_t caret);

}  // namespace selection_helper::atspi
