#include "platform/atspi/text_offsets.h"

#include "text.h"

namespace selection_helper::atspi {
namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool startsPair(std::u16string_view text, std::size_t i) {
  return isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]);
}

}  // namespace

std::u16string textFromToolkit(std::string_view utf8, const ToolkitTraits& traits) {
  std::u16string text = utf8ToUtf16Lossy(utf8);
  if (!traits.padsSupplementaryCharacters) return text;
  std::u16string unpadded;
  unpadded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (startsPair(text, i)) {
      unpadded += text[i];
      unpadded += text[i + 1];
      ++i;
      if (i + 1 < text.size() && text[i + 1] == u'\uFEFF') ++i;
      continue;
    }
    unpadded += text[i];
  }
  return unpadded;
}

std::int64_t utf16OffsetOf(std::u16string_view text, std::int64_t toolkitOffset,
                           const ToolkitTraits& traits) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (toolkitOffset <= 0) return 0;
  // Gecko's padded code points count like UTF-16 units of the unpadded text.
  if (traits.offsets == OffsetUnit::utf16Units || traits.padsSupplementaryCharacters) {
    return toolkitOffset < size ? toolkitOffset : size;
  }
  std::int64_t points = 0;
  std::size_t i = 0;
  while (i < text.size() && points < toolkitOffset) {
    i += startsPair(text, i) ? 2 : 1;
    ++points;
  }
  return static_cast<std::int64_t>(i);
}

std::optional<std::int64_t> toolkitOffsetOf(std::u16string_view text, std::int64_t utf16Offset,
                                            const ToolkitTraits& traits) {
  if (utf16Offset < 0 || utf16Offset > static_cast<std::int64_t>(text.size())) return std::nullopt;
  const auto end = static_cast<std::size_t>(utf16Offset);
  if (end > 0 && end < text.size() && startsPair(text, end - 1)) return std::nullopt;
  if (traits.offsets == OffsetUnit::utf16Units || traits.padsSupplementaryCharacters) {
    return utf16Offset;
  }
  std::int64_t points = 0;
  for (std::size_t i = 0; i < end; i += startsPair(text, i) ? 2 : 1) ++points;
  return points;
}

Utf16Range wholeCharacterRange(std::u16string_view text, std::int64_t start, std::int64_t end) {
  const auto splitsPair = [&](std::int64_t at) {
    return at > 0 && at < static_cast<std::int64_t>(text.size()) &&
           startsPair(text, static_cast<std::size_t>(at - 1));
  };
  // A caret inside a pair goes before the character; it selects nothing.
  if (start == end) return splitsPair(start) ? Utf16Range{start - 1, start - 1} : Utf16Range{start, end};
  if (splitsPair(start)) --start;
  if (splitsPair(end)) ++end;
  return {start, end};
}

ToolkitTraits measuredTraits(std::u16string_view text, std::int64_t characterCount,
                             const ToolkitTraits& traits) {
  if (traits.padsSupplementaryCharacters) return traits;  // Gecko's count includes its padding
  const auto units = static_cast<std::int64_t>(text.size());
  std::int64_t points = 0;
  for (std::size_t i = 0; i < text.size(); i += startsPair(text, i) ? 2 : 1) ++points;
  ToolkitTraits measured = traits;
  if (points == units) return measured;
  if (characterCount == units) {
    measured.offsets = OffsetUnit::utf16Units;
  } else if (characterCount == points) {
    measured.offsets = OffsetUnit::codePoints;
  }
  return measured;
}

std::int64_t insertLengthOf(std::u16string_view text, const ToolkitTraits& traits) {
  if (traits.insertLength == ToolkitTraits::InsertLength::utf16Units) {
    return static_cast<std::int64_t>(text.size());
  }
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (startsPair(text, i)) {
      bytes += 4;
      ++i;
    } else if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

}  // namespace selection_helper::atspi
