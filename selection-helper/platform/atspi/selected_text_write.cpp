#include "platform/atspi/selected_text_write.h"

namespace selection_helper::atspi {
namespace {

std::u16string without(const TextState& state) {
  const auto start = static_cast<std::size_t>(state.start);
  const auto end = static_cast<std::size_t>(state.end);
  return state.text.substr(0, start) + state.text.substr(end);
}

AXCode settle(SelectionEditor& input, const TextState& before, const std::u16string& replacement,
              AXCode failure) {
  const std::optional<TextState> now = input.read();
  if (!now) return failure;
  const std::u16string deleted = without(before);
  std::u16string replaced = deleted;
  replaced.insert(static_cast<std::size_t>(before.start), replacement);
  if (now->text == replaced) return kAXSuccess;
  if (now->text != deleted) return failure;  // unchanged, or changed by someone else

  const std::u16string removed = before.text.substr(
      static_cast<std::size_t>(before.start), static_cast<std::size_t>(before.end - before.start));
  // Refused or late, the read after it tells whether the text is back.
  input.insertText(before.start, removed);
  const std::optional<TextState> restored = input.read();
  if (restored && restored->text == before.text) input.select(before.start, before.end);
  return failure;
}

}  // namespace

AXCode replaceSelectionKeepingText(SelectionEditor& input, const TextState& before,
                                   const std::u16string& replacement) {
  if (before.end > before.start) {
    if (AXCode code = input.deleteText(before.start, before.end); code != kAXSuccess) {
      return settle(input, before, replacement, code);
    }
  }
  if (replacement.empty()) return kAXSuccess;
  if (AXCode code = input.insertText(before.start, replacement); code != kAXSuccess) {
    return settle(input, before, replacement, code);
  }
  return kAXSuccess;
}

}  // namespace selection_helper::atspi
