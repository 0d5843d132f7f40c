/*
 * Confirms that an accepted accessibility write shows in the input by reading its value and
 * selected text back, either once or on a short schedule of re-checks. Each check reads both
 * attributes before comparing, so a permission failure on either read ends it. Any other read
 * failure only counts as not reflected.
 */
#include "reflection_check.h"

#include "accessibility_access.h"
#include "text.h"

namespace selection_helper {

Result<bool> replacementIsReflected(Platform& platform, const Element& element,
                                    const std::u16string& replacementText,
                                    const std::u16string& expectedUpdatedValue) {
  // The value is read raw, untrimmed, so it can be compared with the full updated value; the
  // selected text is read trimmed.
  Result<std::optional<std::u16string>> value =
      optionalRawStringAttributeCheckingPermission(platform, element, attribute::kValue);
  if (!value) return std::move(value).error();
  Result<std::optional<std::u16string>> selected =
      optionalStringAttributeCheckingPermission(platform, element, attribute::kSelectedText);
  if (!selected) return std::move(selected).error();

  if (*value && canonicallyEqual(**value, expectedUpdatedValue)) return true;
  if (*selected && canonicallyEqual(**selected, replacementText)) return true;
  return false;
}

Result<bool> waitForReplacementReflection(Platform& platform, const Element& element,
                                          const std::u16string& replacementText,
                                          const std::u16string& expectedUpdatedValue) {
  Result<bool> reflected =
      replacementIsReflected(platform, element, replacementText, expectedUpdatedValue);
  // Stops at the first error or success; with three delays there are at most four checks and 0.35
  // seconds of pauses.
  for (double delay : reflectionRetryDelays) {
    if (!reflected || *reflected) return reflected;
    platform.sleepFor(delay);
    reflected = replacementIsReflected(platform, element, replacementText, expectedUpdatedValue);
  }
  return reflected;
}

}  // namespace selection_helper
