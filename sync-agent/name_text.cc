/*
 * Reads names character by character with ICU's U8_NEXT to answer two questions: is the whole text
 * UTF-8, and is its last character one that Syncthing trims.
 */
#include "name_text.h"

#include <unicode/utf8.h>

#include <optional>

namespace orvo::sync {
namespace {

bool IsWhiteSpace(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The last character, or nothing when the text is empty; -1 when it is not UTF-8.
std::optional<UChar32> LastCharacter(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::optional<UChar32> last;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative code point for an ill-formed sequence. One such anywhere returns -1
    // at once, even if later bytes are well formed.
    if (c < 0) return -1;
    last = c;
  }
  return last;
}

}  // namespace

bool IsValidUtf8(std::string_view text) { return LastCharacter(text) != -1; }

bool EndsInUnicodeSpace(std::string_view text) {
  std::optional<UChar32> last = LastCharacter(text);
  // Empty text has no last character, so it counts as valid UTF-8 that does not end in a space.
  return last && (*last < 0 || IsWhiteSpace(*last));
}

}  // namespace orvo::sync
