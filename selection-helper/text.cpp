#include "text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/udata.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

namespace selection_helper {
namespace {

constexpr std::size_t kMaxIcuLength = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

// By default ICU looks for single data files under ICU_DATA before its built-in
// data, and takes its default locale from LANG and LC_*: whoever sets the
// helper's environment could swap the grapheme or normalization tables. The text
// rules are the same everywhere, so ICU is told to load no files and to use the
// root locale before it loads anything.
void useBuiltInDataOnly() {
  static const bool pinned = [] {
    UErrorCode status = U_ZERO_ERROR;
    udata_setFileAccess(UDATA_NO_FILES, &status);
    icu::Locale::setDefault(icu::Locale::getRoot(), status);
    return true;
  }();
  (void)pinned;
}

const icu::Normalizer2* nfd() {
  useBuiltInDataOnly();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
  return U_SUCCESS(status) ? instance : nullptr;
}

// The code point that starts at `index` (a lone surrogate stands for itself).
UChar32 codePointAt(std::u16string_view text, std::size_t index) {
  UChar32 c = 0;
  std::size_t i = index;
  U16_NEXT(text.data(), i, text.size(), c);
  return c;
}

icu::UnicodeString nfdOf(const icu::Normalizer2& normalizer, std::u16string_view text,
                         UErrorCode& status) {
  const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
  return normalizer.normalize(source, status);
}

// UTF-8 to UTF-16; each ill-formed sequence becomes `substitute`, or fails the
// whole conversion when `substitute` is U_SENTINEL.
std::optional<std::u16string> decodeUtf8(std::string_view utf8, UChar32 substitute) {
  if (utf8.size() > kMaxIcuLength) return std::nullopt;
  std::u16string out(utf8.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), substitute, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
  return decodeUtf8(utf8, U_SENTINEL);
}

std::u16string utf8ToUtf16Lossy(std::string_view utf8) {
  return decodeUtf8(utf8, 0xFFFD).value_or(std::u16string());
}

std::optional<std::string> utf16ToUtf8(std::u16string_view utf16) {
  if (utf16.size() > kMaxIcuLength / 3) return std::nullopt;
  std::string out(utf16.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
              static_cast<int32_t>(utf16.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool isTrimmedCharacter(char16_t c) {
  if ((c >= 0x0009 && c <= 0x000D) || c == 0x0085) return true;
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

std::u16string trimWhitespaceAndNewlines(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isTrimmedCharacter(text[begin])) ++begin;
  while (end > begin && isTrimmedCharacter(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
  // The usual case, a value read back exactly as written, costs one memcmp.
  if (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0) {
    return true;
  }
  const icu::Normalizer2* normalizer = nfd();
  if (normalizer == nullptr || a.size() > kMaxIcuLength || b.size() > kMaxIcuLength) return false;

  // Only the part where the texts differ needs normalizing: an identical prefix and
  // suffix normalize identically once each split sits before a character that never
  // combines with what precedes it.
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t prefix = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + shorter, b.begin()).first - a.begin());
  auto splitsCleanly = [&](std::u16string_view text, std::size_t at) {
    if (at == 0 || at >= text.size()) return true;
    if (U16_IS_TRAIL(text[at]) && U16_IS_LEAD(text[at - 1])) return false;
    return static_cast<bool>(normalizer->hasBoundaryBefore(codePointAt(text, at)));
  };
  while (prefix > 0 && !(splitsCleanly(a, prefix) && splitsCleanly(b, prefix))) --prefix;

  std::size_t suffix = 0;
  while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  while (suffix > 0 &&
         !(splitsCleanly(a, a.size() - suffix) && splitsCleanly(b, b.size() - suffix))) {
    --suffix;
  }

  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString left =
      nfdOf(*normalizer, a.substr(prefix, a.size() - prefix - suffix), status);
  const icu::UnicodeString right =
      nfdOf(*normalizer, b.substr(prefix, b.size() - prefix - suffix), status);
  return U_SUCCESS(status) && left == right;
}

bool onGraphemeBoundaries(std::u16string_view text, std::int64_t start, std::int64_t end) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (start < 0 || end < 0 || start > size || end > size) return false;
  if (text.size() > kMaxIcuLength) return false;

  useBuiltInDataOnly();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) return false;
  // Iterate over the caller's buffer in place; no copy of a long value is made.
  UText* utext = utext_openUChars(nullptr, text.data(), size, &status);
  if (U_FAILURE(status)) return false;
  clusters->setText(utext, status);
  const bool result = U_SUCCESS(status) && clusters->isBoundary(static_cast<int32_t>(start)) &&
                      clusters->isBoundary(static_cast<int32_t>(end));
  clusters.reset();
  utext_close(utext);
  return result;
}

}  // namespace selection_helper
