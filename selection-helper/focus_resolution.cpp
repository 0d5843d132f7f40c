/*
 * Resolves focus and application lookups through the platform's accessibility reads.
 * runningApplication turns a missing application into a selectionUnavailable error.
 * focusedElementForCapture asks the frontmost application's element for its focused element first,
 * and retries once system-wide only when isTransientFocusedElementLookupError accepts the failure.
 * elementIdentity gathers five optional attributes of an element.
 */
#include "focus_resolution.h"

#include "accessibility_access.h"

namespace selection_helper {

Element applicationElement(Platform& platform, std::int32_t pid) {
  return platform.applicationElement(pid);
}

Result<RunningApplication> runningApplication(Platform& platform, std::int32_t pid) {
  std::optional<RunningApplication> application = platform.runningApplication(pid);
  if (!application) {
    return HelperError::selectionUnavailable("Focused application could not be resolved.");
  }
  // Moves the application out of the optional rather than copying it into the result.
  return std::move(*application);
}

Result<Element> focusedElement(Platform& platform) {
  return accessibilityElementAttribute(platform, platform.systemWideElement(),
                                       attribute::kFocusedUIElement);
}

Result<Element> focusedElement(Platform& platform, const Element& applicationElement) {
  return accessibilityElementAttribute(platform, applicationElement, attribute::kFocusedUIElement);
}

// Matching is by message text and needs both the attribute name and one of the two answers:
// "Accessibility attribute lookup failed for AXFocusedUIElement: cannotComplete." matches. A
// permissionRequired error never matches because the kind is checked first.
bool isTransientFocusedElementLookupError(const HelperError& error) {
  if (error.kind() != HelperError::Kind::selectionUnavailable) return false;
  const std::string& message = error.message();
  return message.find("AXFocusedUIElement") != std::string::npos &&
         (message.find("noValue") != std::string::npos ||
          message.find("cannotComplete") != std::string::npos);
}

Result<Element> focusedElementForCapture(Platform& platform,
                                         const std::optional<RunningApplication>& frontmost) {
  if (!frontmost) return focusedElement(platform);
  Result<Element> inApplication =
      focusedElement(platform, applicationElement(platform, frontmost->processIdentifier));
  // A success, or a failure that is not transient, is returned as it is. Only a transient failure
  // leads to the single system-wide lookup, and that lookup's result is final whether it succeeds
  // or fails.
  if (inApplication || !isTransientFocusedElementLookupError(inApplication.error())) {
    return inApplication;
  }
  return focusedElement(platform);
}

// Each attribute is read on its own, so one unreadable attribute leaves only its own field absent.
ElementIdentity elementIdentity(Platform& platform, const Element& element) {
  ElementIdentity identity;
  identity.role = optionalStringAttribute(platform, element, attribute::kRole);
  identity.subrole = optionalStringAttribute(platform, element, attribute::kSubrole);
  identity.identifier = optionalStringAttribute(platform, element, attribute::kIdentifier);
  identity.title = optionalStringAttribute(platform, element, attribute::kTitle);
  identity.description = optionalStringAttribute(platform, element, attribute::kDescription);
  return identity;
}

}  // namespace selection_helper
