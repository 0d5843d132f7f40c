// Conversions between the offsets a toolkit reports and UTF-16 code-unit offsets,
// which is what every range crossing the platform interface counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atspi/toolkit_traits.h"

namespace selection_helper::atspi {

// A toolkit's text as the helper sees it: UTF-16, with Gecko's padding removed.
// `utf8` is what the bus delivered; ill-formed bytes become U+FFFD.
std::u16string textFromToolkit(std::string_view utf8, const ToolkitTraits& traits);

// UTF-16 offset into `text` (as returned by textFromToolkit) of a toolkit offset.
// Offsets past the end are clamped to the end; negative ones to 0.
std::int64_t utf16OffsetOf(std::u16string_view text, std::int64_t toolkitOffset,
                           const ToolkitTraits& traits);

// The toolkit offset of a UTF-16 offset; nothing when it falls between the two
// halves of a surrogate pair or outside the text.
std::optional<std::int64_t> toolkitOffsetOf(std::u16string_view text, std::int64_t utf16Offset,
                                            const ToolkitTraits& traits);

// A UTF-16 range [start, end) of `text` widened to whole characters: a bound
// between the two halves of a surrogate pair moves outward, so the range never
// holds half a character.
struct Utf16Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Utf16Range&) const = default;
};
Utf16Range wholeCharacterRange(std::u16string_view text, std::int64_t start, std::int64_t end);

// The traits of one input, its offset unit measured: an input whose character
// count is the UTF-16 length of its text and not its code-point count counts in
// UTF-16 units, whatever its toolkit's name says (LibreOffice calls itself "gtk"),
// and the other way round. A text without characters outside the Basic
// Multilingual Plane, or a count that is neither, leaves the toolkit's unit.
// `text` is what textFromToolkit returned for GetText(0, count).
ToolkitTraits measuredTraits(std::u16string_view text, std::int64_t characterCount,
                             const ToolkitTraits& traits);

// The length argument EditableText.InsertText expects for `text`.
std::int64_t insertLengthOf(std::u16string_view text, const ToolkitTraits& traits);

}  // namespace selection_helper::atspi
