// Text rules shared by the whole helper: encoding conversion, trimming, canonical
// equivalence and grapheme-cluster boundaries. All offsets count UTF-16 code units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selection_helper {

// Strict conversions: nothing when the input is not well-formed (invalid UTF-8,
// or a lone surrogate in UTF-16).
std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);
std::optional<std::string> utf16ToUtf8(std::u16string_view utf16);
// Conversion that puts U+FFFD in place of every ill-formed sequence.
std::u16string utf8ToUtf16Lossy(std::string_view utf8);

// Whether the code unit is one that trimming removes: general category Z (space,
// line and paragraph separators), U+0009 to U+000D and U+0085.
bool isTrimmedCharacter(char16_t c);
// Removes leading and trailing trimmed characters; inner text is untouched.
std::u16string trimWhitespaceAndNewlines(std::u16string_view text);

// True when both texts have the same canonical decomposition (NFD), so a
// precomposed letter equals the letter followed by its combining mark.
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);

// True when both offsets lie on extended-grapheme-cluster boundaries of the text
// (0 and the text's length always do). Offsets outside the text are not boundaries.
bool onGraphemeBoundaries(std::u16string_view text, std::int64_t start, std::int64_t end);

}  // namespace selection_helper
