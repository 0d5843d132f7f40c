/*
 * Recovers a selection's true code-point bounds. It maps each code-point offset to the value
 * Chromium would report for it, then matches the caret against the reported bounds.
 */
#include "platform/atspi/chromium_selection.h"

#include <vector>

namespace selection_helper::atspi {

std::optional<std::pair<std::int64_t, std::int64_t>> chromiumSelectionBounds(std::u16string_view text,
                                                                            std::int64_t reportedStart,
                                                                            std::int64_t reportedEnd,
                                                                            std::int64_t caret) {
  // reported[i]: how Chromium reports code-point offset i.
  std::vector<std::int64_t> reported{0};
  bool supplementary = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    // reported[i] counts the code points before i that are not surrogate pairs, and a lone
    // surrogate counts as one. For "a😀bc", reported is [0,1,1,2,3].
    reported.push_back(reported.back() + (pair ? 0 : 1));
    if (pair) {
      supplementary = true;
      ++i;
    }
  }
  if (!supplementary) return std::make_pair(reportedStart, reportedEnd);
  const auto count = static_cast<std::int64_t>(reported.size()) - 1;
  if (caret < 0 || caret > count || reportedStart > reportedEnd) return std::nullopt;
  // A collapsed selection is placed at the caret.
  if (reportedStart == reportedEnd) return std::make_pair(caret, caret);

  // The one code-point offset that reads as `value`, or nothing when none or several do.
  const auto only = [&](std::int64_t value) -> std::optional<std::int64_t> {
    std::optional<std::int64_t> found;
    for (std::int64_t i = 0; i <= count; ++i) {
      if (reported[static_cast<std::size_t>(i)] != value) continue;
      if (found) return std::nullopt;
      found = i;
    }
    return found;
  };
  const std::int64_t caretReads = reported[static_cast<std::size_t>(caret)];
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  // With "a😀bc", a reported 2..3 and the caret at 4: offset 4 reads 3, so end is 4, and start is
  // the only offset reading 2, which is 3. A reported 1..3 with the caret at 4 gives nothing,
  // because offsets 1 and 2 both read 1.
  if (caretReads == reportedEnd) {
    end = caret;
    start = only(reportedStart);
  } else if (caretReads == reportedStart) {
    start = caret;
    end = only(reportedEnd);
  }
  if (!start || !end || *start > *end) return std::nullopt;
  return std::make_pair(*start, *end);
}

}  // namespace selection_helper::atspi
