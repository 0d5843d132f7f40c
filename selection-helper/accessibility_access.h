// Every read of the accessibility interface goes through here. The readers decide,
// for each read, when a platform failure means missing permission, when it means
// an unavailable selection, and when a value is simply absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helper_error.h"
#include "platform/platform.h"
#include "reply_records.h"

namespace selection_helper {

namespace attribute {
inline constexpr std::string_view kFocusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view kSelectedText = "AXSelectedText";
inline constexpr std::string_view kSelectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view kValue = "AXValue";
inline constexpr std::string_view kRole = "AXRole";
inline constexpr std::string_view kSubrole = "AXSubrole";
inline constexpr std::string_view kIdentifier = "AXIdentifier";
inline constexpr std::string_view kTitle = "AXTitle";
inline constexpr std::string_view kDescription = "AXDescription";
}  // namespace attribute

namespace ax_code {
// The only code that means missing permission.
inline constexpr AXCode kAPIDisabled = -25211;
}  // namespace ax_code

// Fails with permissionRequired unless the process is trusted. Asks with the prompt
// option, so an untrusted process may see the system's permission prompt.
Status requireTrustedAccessibility(Platform& platform);

// The permission state, asking the system to show its prompt when it is missing.
// Replies at once; never waits for the user's decision.
TrustStatusResponse promptTrustedAccessibility(Platform& platform);

// The platform's name for a code, e.g. "noValue"; "unknown(<code>)" otherwise.
std::string describeAXError(AXCode code);

// permissionRequired for the "interface disabled" code; done for every other code.
Status throwIfAccessibilityDisabled(AXCode code);

// The attribute's value of any kind. permissionRequired when the interface is
// disabled; selectionUnavailable naming the attribute and the error otherwise,
// including a success without a value.
Result<AttributeValue> copyAttribute(Platform& platform, const Element& element,
                                     std::string_view attribute);

// Trimmed, non-empty string or absent; every failure reads as absent.
std::optional<std::u16string> optionalStringAttribute(Platform& platform, const Element& element,
                                                      std::string_view attribute);
// As above, but missing permission is reported.
Result<std::optional<std::u16string>> optionalStringAttributeCheckingPermission(
    Platform& platform, const Element& element, std::string_view attribute);
// The string exactly as read (an empty string stays present); missing permission
// is reported, other failures read as absent.
Result<std::optional<std::u16string>> optionalRawStringAttributeCheckingPermission(
    Platform& platform, const Element& element, std::string_view attribute);

// "AXSelectedTextRange" as a range, copied without any check.
Result<SelectedRange> selectedRange(Platform& platform, const Element& element);

// An element-valued attribute.
Result<Element> accessibilityElementAttribute(Platform& platform, const Element& element,
                                              std::string_view attribute);

}  // namespace selection_helper
