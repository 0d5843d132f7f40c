/*
 * Decides whether the focused input is still the one that was captured and, after a first write
 * attempt, what that attempt left behind. fieldsMatch compares optional texts by canonical
 * equivalence. replacementFallbackState looks up focus again within the application and requires
 * the same element and identity. It then reads the value and selection. Any other outcome becomes
 * a selectionUnavailable failure, or the error of whichever read failed.
 */
#include "identity_matching.h"

#include "accessibility_access.h"
#include "focus_resolution.h"
#include "text.h"

namespace selection_helper {
namespace {

bool fieldsMatch(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b) {
  // Two absent fields match, and an absent field never matches a present one. An absent title
  // against an empty title is therefore a mismatch.
  if (!a || !b) return !a && !b;
  return canonicallyEqual(*a, *b);
}

HelperError inputChanged() {
  return HelperError::selectionUnavailable("Source input changed during replacement.");
}

}  // namespace

bool identitiesMatch(const ElementIdentity& expected, const ElementIdentity& current) {
  return fieldsMatch(expected.role, current.role) &&
         fieldsMatch(expected.subrole, current.subrole) &&
         fieldsMatch(expected.identifier, current.identifier) &&
         fieldsMatch(expected.title, current.title) &&
         fieldsMatch(expected.description, current.description);
}

Result<ReplacementFallbackState> replacementFallbackState(
    Platform& platform, const Element& focused, std::int32_t applicationPid,
    const ElementIdentity& expectedIdentity, const std::u16string& originalValue,
    const std::u16string& expectedUpdatedValue, std::int64_t rangeLocation,
    std::int64_t rangeLength) {
  // The lookup is limited to the application's own element, with no system-wide fallback, and its
  // failure is passed on unchanged.
  Result<Element> current = focusedElement(platform, applicationElement(platform, applicationPid));
  if (!current) return std::move(current).error();
  if (!platform.sameElement(*current, focused)) return inputChanged();
  if (!identitiesMatch(expectedIdentity, elementIdentity(platform, *current))) {
    return inputChanged();
  }

  Result<AttributeValue> value = copyAttribute(platform, *current, attribute::kValue);
  if (!value) return std::move(value).error();
  // A value that is not text, or has no value, gives a null pointer and leads to the failure
  // below.
  const auto* text = std::get_if<std::u16string>(&*value);
  if (text == nullptr) {
    return HelperError::selectionUnavailable(
        "Focused input value became unavailable during replacement.");
  }
  // Decided before the selection is looked at: the caret may be anywhere by now.
  if (canonicallyEqual(*text, expectedUpdatedValue)) {
    return ReplacementFallbackState::alreadyReplaced;
  }

  Result<SelectedRange> range = selectedRange(platform, *current);
  if (!range) return std::move(range).error();
  // Text and both range numbers must all hold. For example, the same text with the selection moved
  // from (5, 3) to (8, 0) gives inputChanged.
  if (canonicallyEqual(*text, originalValue) && range->location == rangeLocation &&
      range->length == rangeLength) {
    return ReplacementFallbackState::originalState;
  }
  return inputChanged();
}

}  // namespace selection_helper
