/*
 * Tests the accessibility access layer against a fake platform: how error codes are named, how one
 * attribute read becomes a value or an error, how the string readers trim and report, and which
 * value kinds the range and element readers accept. The fixture gives each test one fake element
 * and its handle. Answers are scripted per element and attribute before each call.
 */
#include "accessibility_access.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "test_support.h"

namespace selection_helper {
namespace {

using testing::errorOf;
using testing::FakePlatform;
using testing::lookupFailed;
using testing::unavailable;

// Each code in the named table maps to its name. Other codes, including the neighbours 1, -1 and
// -25215 and INT32_MIN, are formatted as unknown(n) in decimal.
TEST(DescribeAXError, NamesEveryTableCodeAndFormatsOthers) {
  const std::pair<AXCode, std::string> cases[] = {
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
      {1, "unknown(1)"},
      {-1, "unknown(-1)"},
      {-25215, "unknown(-25215)"},
      {INT32_MIN, "unknown(-2147483648)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(describeAXError(code), text);
}

class AccessLayer : public ::testing::Test {
 protected:
  FakePlatform platform;
  // Members initialise in declaration order, so platform exists before addElement runs and id
  // exists before handle reads it; reordering these fields would use them uninitialised.
  int id = platform.addElement(7);
  Element element = platform.handle(id);
};

// Covers each way a copy can end. A lookup error code becomes unavailable with the code's name,
// and -25211 (apiDisabled in the table) becomes permissionRequired. Success without a value and an
// unlisted code are both lookup failures naming the code, and a string value is returned.
TEST_F(AccessLayer, CopyAttributeClassifiesEveryOutcome) {
  platform.answer(id, "AXFocusedUIElement", -25212);
  platform.answer(id, "AXTitle", -25211);
  platform.answer(id, "AXSelectedText", 0, std::nullopt);  // success without a value
  platform.answer(id, "AXValue", 1);
  platform.answer(id, "AXRole", u"AXTextArea");

  EXPECT_EQ(errorOf(copyAttribute(platform, element, "AXFocusedUIElement")),
            unavailable("Accessibility attribute lookup failed for AXFocusedUIElement: noValue."));
  EXPECT_EQ(errorOf(copyAttribute(platform, element, "AXTitle")),
            HelperError::permissionRequired());
  EXPECT_EQ(errorOf(copyAttribute(platform, element, "AXSelectedText")),
            lookupFailed("AXSelectedText", "success"));
  EXPECT_EQ(errorOf(copyAttribute(platform, element, "AXValue")),
            lookupFailed("AXValue", "unknown(1)"));
  Result<AttributeValue> role = copyAttribute(platform, element, "AXRole");
  ASSERT_TRUE(role);
  EXPECT_EQ(std::get<std::u16string>(*role), u"AXTextArea");
}

// Each row scripts one AXTitle answer and checks three readers. Whitespace-only or empty text
// trims to nothing but stays in the raw read, and non-string values and other error codes read as
// nothing. Only -25211 makes the checking readers fail, while the plain reader still gives
// nothing.
TEST_F(AccessLayer, StringReadersTrimDropAndReportAsTheyShould) {
  struct Case {
    AttributeRead answer;
    std::optional<std::u16string> trimmed;  // both trimming readers
    bool permission;                        // checking readers raise
    std::optional<std::u16string> raw;
  };
  const Case cases[] = {
      {{0, u"  word"}, u"word", false, u"  word"},
      {{0, u" \n\t "}, std::nullopt, false, u" \n\t "},
      {{0, u""}, std::nullopt, false, u""},
      {{0, TextRange{1, 2}}, std::nullopt, false, std::nullopt},
      {{0, OtherValue{}}, std::nullopt, false, std::nullopt},
      {{-25212, std::nullopt}, std::nullopt, false, std::nullopt},
      {{0, std::nullopt}, std::nullopt, false, std::nullopt},
      {{-25211, std::nullopt}, std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // The row index in the trace shows which case failed.
    SCOPED_TRACE(&c - cases);
    // Assigning the answer directly replaces the previous row's answer for the same attribute.
    platform.element(id).answers["AXTitle"] = c.answer;
    EXPECT_EQ(optionalStringAttribute(platform, element, "AXTitle"), c.trimmed);
    auto checking = optionalStringAttributeCheckingPermission(platform, element, "AXTitle");
    auto raw = optionalRawStringAttributeCheckingPermission(platform, element, "AXTitle");
    if (c.permission) {
      EXPECT_EQ(errorOf(checking), HelperError::permissionRequired());
      EXPECT_EQ(errorOf(raw), HelperError::permissionRequired());
      continue;
    }
    ASSERT_TRUE(checking && raw);
    EXPECT_EQ(*checking, c.trimmed);
    EXPECT_EQ(*raw, c.raw);
  }
}

// A TextRange passes through as is, even with a negative location and a length beyond 32 bits. A
// string such as "4" is not parsed, and error codes map as they do in copyAttribute.
TEST_F(AccessLayer, SelectedRangeNeedsARangeValue) {
  struct Case {
    AttributeRead answer;
    Result<SelectedRange> expected;
  };
  const Case cases[] = {
      {{0, TextRange{-3, 5000000000LL}}, SelectedRange{-3, 5000000000LL}},
      {{0, OtherValue{}}, unavailable("Selected range is unavailable.")},
      {{0, u"4"}, unavailable("Selected range is unavailable.")},
      {{-25212, std::nullopt}, lookupFailed("AXSelectedTextRange", "noValue")},
      {{-25211, std::nullopt}, HelperError::permissionRequired()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    platform.element(id).answers["AXSelectedTextRange"] = c.answer;
    Result<SelectedRange> range = selectedRange(platform, element);
    // Success or failure must match first, so the comparison below reads the same side of both
    // results.
    ASSERT_EQ(range.ok(), c.expected.ok());
    if (range)
      EXPECT_EQ(*range, *c.expected);
    else
      EXPECT_EQ(range.error(), c.expected.error());
  }
}

// An element answer yields that element, any other value kind is reported as unavailable, and
// -25211 still means permission required.
TEST_F(AccessLayer, ElementAttributeNeedsAnElement) {
  const int other = platform.addElement(7);
  platform.answer(id, "AXFocusedUIElement", platform.handle(other));
  Result<Element> found = accessibilityElementAttribute(platform, element, "AXFocusedUIElement");
  ASSERT_TRUE(found);
  EXPECT_EQ(FakePlatform::idOf(*found), other);

  platform.answer(id, "AXFocusedUIElement", u"not an element");
  EXPECT_EQ(errorOf(accessibilityElementAttribute(platform, element, "AXFocusedUIElement")),
            unavailable("Focused Accessibility element is unavailable."));
  platform.answer(id, "AXFocusedUIElement", -25211);
  EXPECT_EQ(errorOf(accessibilityElementAttribute(platform, element, "AXFocusedUIElement")),
            HelperError::permissionRequired());
}

// The fake starts trusted; the passing call and the failing one must both use the prompting trust
// query, which the fake records as "trusted-prompt".
TEST_F(AccessLayer, PermissionGuardAsksWithThePrompt) {
  EXPECT_TRUE(requireTrustedAccessibility(platform));
  platform.trusted = false;
  EXPECT_EQ(errorOf(requireTrustedAccessibility(platform)), HelperError::permissionRequired());
  // Always the query with the prompt option, never the plain one.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"trusted-prompt", "trusted-prompt"}));
}

}  // namespace
}  // namespace selection_helper
