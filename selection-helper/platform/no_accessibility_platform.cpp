/*
 * Answers every platform question as a machine without accessibility would: trust checks fail,
 * element reads and writes return the interface-disabled code, and process and application lookups
 * come back empty. Its element handles hold no data, so two handles can only match when they are
 * copies of one pointer.
 */
#include "platform/no_accessibility_platform.h"

#include "platform/posix_process_io.h"

namespace selection_helper {
namespace {

// The code of the platform for "accessibility interface disabled".
constexpr AXCode kInterfaceDisabled = -25211;

// Issued for every element request, a fresh one per call, so two calls never yield handles that
// sameElement treats as the same element.
class NullElement final : public ElementHandle {};

}  // namespace

bool NoAccessibilityPlatform::isProcessTrusted() { return false; }
bool NoAccessibilityPlatform::isProcessTrustedWithPrompt() { return false; }

Element NoAccessibilityPlatform::systemWideElement() { return std::make_shared<NullElement>(); }
Element NoAccessibilityPlatform::applicationElement(std::int32_t) {
  return std::make_shared<NullElement>();
}

AttributeRead NoAccessibilityPlatform::copyAttributeValue(const Element&, std::string_view) {
  return {kInterfaceDisabled, std::nullopt};
}
SettableAnswer NoAccessibilityPlatform::isAttributeSettable(const Element&, std::string_view) {
  return {kInterfaceDisabled, false};
}
AXCode NoAccessibilityPlatform::setAttributeValue(const Element&, std::string_view,
                                                  const std::u16string&) {
  return kInterfaceDisabled;
}

std::optional<std::int32_t> NoAccessibilityPlatform::elementPid(const Element&) {
  return std::nullopt;
}
// Compares the shared pointers: true only when both are copies of one handle.
bool NoAccessibilityPlatform::sameElement(const Element& a, const Element& b) { return a == b; }

std::optional<RunningApplication> NoAccessibilityPlatform::frontmostApplication() {
  return std::nullopt;
}
std::optional<RunningApplication> NoAccessibilityPlatform::runningApplication(std::int32_t) {
  return std::nullopt;
}

void NoAccessibilityPlatform::sleepFor(double seconds) { sleepAtLeast(seconds); }
void NoAccessibilityPlatform::writeStandardOutput(std::string_view bytes) {
  writeAllToStandardOutput(bytes);
}

}  // namespace selection_helper
