// Chromium's selection bounds, told apart with the caret.
#include <gtest/gtest.h>

#include "platform/atspi/chromium_selection.h"

namespace selection_helper::atspi {
namespace {

using Bounds = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Code points: G r ü ß e ␠ 👍 🏽 ␠ e ◌́ t é ␠ — ␠ f i x ␠ t e h ␠ 😀 ␠ t y p o (31 in all).
const std::u16string kText = u"Gr\u00FC\u00DFe \U0001F44D\U0001F3FD e\u0301t\u00E9 \u2014 fix teh \U0001F600 typo";

TEST(ChromiumSelection, TrueBoundsFromTheCaret) {
  struct Case {
    const char* name;
    std::u16string text;
    std::int64_t start, end, caret;  // as Chromium reports them (caret in code points)
    Bounds expected;
  };
  const Case cases[] = {
      // Seen in Chromium 156: "teh" (code points 20..23) reads as 18..21, caret 23.
      {"caret at the end", kText, 18, 21, 23, Bounds{{20, 23}}},
      {"caret at the start (selected backwards)", kText, 18, 21, 20, Bounds{{20, 23}}},
      {"across a character outside the plane", kText, 19, 25, 28, Bounds{{21, 28}}},
      {"before any such character: as reported", kText, 0, 3, 3, Bounds{{0, 3}}},
      {"no such character anywhere", u"fix teh typo", 4, 7, 0, Bounds{{4, 7}}},
      {"caret at neither end", kText, 18, 21, 10, std::nullopt},
      // An end read as 6 is before "👍", between it and "🏽", or after both.
      {"bound next to such a character", kText, 0, 6, 0, std::nullopt},
      {"caret past the text", kText, 18, 21, 99, std::nullopt},
      {"empty selection: the caret", kText, 0, 0, 9, Bounds{{9, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chromiumSelectionBounds(c.text, c.start, c.end, c.caret), c.expected);
  }
}

}  // namespace
}  // namespace selection_helper::atspi
