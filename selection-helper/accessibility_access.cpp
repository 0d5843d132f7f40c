/*
 * Wraps each platform attribute read in a result that tells missing permission, an unavailable
 * selection and a plain absence apart. copyAttribute is the base of every reader. A successful
 * read with a value passes through. The disabled-interface code becomes permissionRequired through
 * throwIfAccessibilityDisabled. Any other code, or a success without a value, becomes
 * selectionUnavailable, with text built by describeAXError. The string readers share readString,
 * which surfaces permission failures only when asked and otherwise reads every failure or
 * non-string value as absent. The range and element readers add their own check on the kind of the
 * value.
 */
#include "accessibility_access.h"

#include <array>
#include <utility>

#include "text.h"

namespace selection_helper {
namespace {

struct CodeName {
  AXCode code;
  const char* name;
};

// describeAXError searches this table in order; a code not listed, such as -25299, gives
// "unknown(-25299)".
constexpr std::array<CodeName, 16> kCodeNames{{
    {0, "success"},
    {-25200, "failure"},
    {-25201, "illegalArgument"},
    {-25202, "invalidUIElement"},
    {-25203, "invalidUIElementObserver"},
    {-25204, "cannotComplete"},
    {-25205, "attributeUnsupported"},
    {-25206, "actionUnsupported"},
    {-25207, "notificationUnsupported"},
    {-25208, "notImplemented"},
    {-25209, "notificationAlreadyRegistered"},
    {-25210, "notificationNotRegistered"},
    {-25211, "apiDisabled"},
    {-25212, "noValue"},
    {-25213, "parameterizedAttributeUnsupported"},
    {-25214, "notEnoughPrecision"},
}};

// Shared body of the string readers: the string as read, or absent; permission
// failures are reported only when asked for.
Result<std::optional<std::u16string>> readString(Platform& platform, const Element& element,
                                                 std::string_view attribute,
                                                 bool reportPermission) {
  Result<AttributeValue> value = copyAttribute(platform, element, attribute);
  // Only a permissionRequired failure escapes, and only when reportPermission is set; every
  // selectionUnavailable failure, including a success without a value, becomes absent.
  if (!value) {
    if (reportPermission && value.error().kind() == HelperError::Kind::permissionRequired) {
      return std::move(value).error();
    }
    return std::optional<std::u16string>{};
  }
  // A value of another kind, such as a range, also reads as absent rather than as a failure.
  if (auto* text = std::get_if<std::u16string>(&*value)) {
    return std::optional<std::u16string>{std::move(*text)};
  }
  return std::optional<std::u16string>{};
}

// Whitespace-only text such as u" \n" trims to empty and becomes absent, so callers never receive
// a blank string.
std::optional<std::u16string> trimmedNonEmpty(std::optional<std::u16string> text) {
  if (!text) return std::nullopt;
  std::u16string trimmed = trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// requireTrustedAccessibility goes through here as well, so every trust check may show the system
// prompt.
TrustStatusResponse promptTrustedAccessibility(Platform& platform) {
  return TrustStatusResponse{platform.isProcessTrustedWithPrompt()};
}

Status requireTrustedAccessibility(Platform& platform) {
  if (!promptTrustedAccessibility(platform).trusted) return HelperError::permissionRequired();
  return done();
}

std::string describeAXError(AXCode code) {
  for (const CodeName& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  return "unknown(" + std::to_string(code) + ")";
}

Status throwIfAccessibilityDisabled(AXCode code) {
  if (code == ax_code::kAPIDisabled) return HelperError::permissionRequired();
  return done();
}

Result<AttributeValue> copyAttribute(Platform& platform, const Element& element,
                                     std::string_view attribute) {
  AttributeRead read = platform.copyAttributeValue(element, attribute);
  // Both conditions are needed: a success without a value falls through to the
  // selectionUnavailable message below, which then names "success".
  if (read.code == kAXSuccess && read.value) return std::move(*read.value);
  if (Status enabled = throwIfAccessibilityDisabled(read.code); !enabled) {
    return std::move(enabled).error();
  }
  return HelperError::selectionUnavailable("Accessibility attribute lookup failed for " +
                                           std::string(attribute) + ": " +
                                           describeAXError(read.code) + ".");
}

std::optional<std::u16string> optionalStringAttribute(Platform& platform, const Element& element,
                                                      std::string_view attribute) {
  Result<std::optional<std::u16string>> text = readString(platform, element, attribute, false);
  // With reportPermission false, readString never returns an error, so in practice this takes the
  // trimmed branch.
  return text ? trimmedNonEmpty(std::move(*text)) : std::nullopt;
}

Result<std::optional<std::u16string>> optionalStringAttributeCheckingPermission(
    Platform& platform, const Element& element, std::string_view attribute) {
  Result<std::optional<std::u16string>> text = readString(platform, element, attribute, true);
  if (!text) return std::move(text).error();
  return trimmedNonEmpty(std::move(*text));
}

Result<std::optional<std::u16string>> optionalRawStringAttributeCheckingPermission(
    Platform& platform, const Element& element, std::string_view attribute) {
  return readString(platform, element, attribute, true);
}

Result<SelectedRange> selectedRange(Platform& platform, const Element& element) {
  Result<AttributeValue> value = copyAttribute(platform, element, attribute::kSelectedTextRange);
  if (!value) return std::move(value).error();
  const auto* range = std::get_if<TextRange>(&*value);
  // A successful read of a non-range value still fails, with a fixed message instead of the
  // attribute's name.
  if (range == nullptr) return HelperError::selectionUnavailable("Selected range is unavailable.");
  return SelectedRange{range->location, range->length};
}

Result<Element> accessibilityElementAttribute(Platform& platform, const Element& element,
                                              std::string_view attribute) {
  Result<AttributeValue> value = copyAttribute(platform, element, attribute);
  if (!value) return std::move(value).error();
  auto* found = std::get_if<Element>(&*value);
  // An element that tests false counts as unavailable too; the message says "Focused" whatever
  // attribute was read.
  if (found == nullptr || !*found) {
    return HelperError::selectionUnavailable("Focused Accessibility element is unavailable.");
  }
  return std::move(*found);
}

}  // namespace selection_helper
