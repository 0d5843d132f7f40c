#include "capture_selection.h"

#include "accessibility_access.h"
#include "focus_resolution.h"
#include "text.h"

namespace selection_helper {

Result<CaptureResponse> captureSelection(Platform& platform) {
  if (Status trusted = requireTrustedAccessibility(platform); !trusted) {
    return std::move(trusted).error();
  }
  const std::optional<RunningApplication> frontmost = platform.frontmostApplication();
  Result<Element> element = focusedElementForCapture(platform, frontmost);
  if (!element) return std::move(element).error();

  // The owner is taken from the element itself: after a system-wide fallback it can
  // differ from the frontmost application. A platform that cannot tell leaves 0.
  const std::int32_t ownerPid = platform.elementPid(*element).value_or(0);
  Result<RunningApplication> owner = runningApplication(platform, ownerPid);
  if (!owner) return std::move(owner).error();

  Result<AttributeValue> selected = copyAttribute(platform, *element, attribute::kSelectedText);
  if (!selected) return std::move(selected).error();
  const auto* selectedString = std::get_if<std::u16string>(&*selected);
  std::u16string selectedText =
      selectedString != nullptr ? trimWhitespaceAndNewlines(*selectedString) : std::u16string();

  // The range is read before the emptiness test, so an unreadable range wins.
  Result<SelectedRange> range = selectedRange(platform, *element);
  if (!range) return std::move(range).error();
  if (selectedText.empty()) {
    return HelperError::selectionUnavailable("No selected text was found in the focused input.");
  }

  CaptureResponse response;
  response.bundleId = owner->bundleIdentifier;
  response.appName = owner->localizedName;
  response.pid = owner->processIdentifier;
  response.selectedText = std::move(selectedText);
  response.selectedRange = *range;
  response.focusedElement = elementIdentity(platform, *element);
  return response;
}

}  // namespace selection_helper
