// Role names read from the bus's role numbers, against libatspi's own naming.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include "platform/atspi/role_names.h"

namespace selection_helper::atspi {
namespace {

TEST(RoleNames, EveryKnownRoleIsNamedAsLibatspiNamesIt) {
  for (int number = 0; number < ATSPI_ROLE_COUNT; ++number) {
    SCOPED_TRACE(number);
    const std::optional<std::string_view> name = roleName(static_cast<std::uint32_t>(number));
    if (number == ATSPI_ROLE_EXTENDED) {
      EXPECT_FALSE(name);  // only the application can name it
      continue;
    }
    gchar* expected = atspi_role_get_name(static_cast<AtspiRole>(number));
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(name.value_or("(none)"), std::string_view(expected));
    g_free(expected);
  }
}

TEST(RoleNames, NumbersBeyondTheKnownRolesHaveNoName) {
  for (const std::uint32_t number : {static_cast<std::uint32_t>(ATSPI_ROLE_COUNT), 1000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(roleName(number)) << number;
  }
}

TEST(RoleNames, OnlyPasswordInputsAreSecret) {
  EXPECT_TRUE(isSecretRole(ATSPI_ROLE_PASSWORD_TEXT));
  for (const AtspiRole role : {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT, ATSPI_ROLE_TERMINAL, ATSPI_ROLE_DOCUMENT_WEB}) {
    EXPECT_FALSE(isSecretRole(role)) << role;
  }
  EXPECT_FALSE(isSecretRole(std::nullopt));  // no answer is decided by the call's own failure
}

TEST(RoleNames, KeysGoOnlyIntoInputsTextIsTypedInto) {
  for (const AtspiRole role : {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT, ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_SECTION,
                               ATSPI_ROLE_DOCUMENT_TEXT, ATSPI_ROLE_DOCUMENT_WEB, ATSPI_ROLE_EDITBAR}) {
    EXPECT_TRUE(isTypableRole(role)) << role;
  }
  // A terminal's keys go to a shell; a password input is never written.
  for (const AtspiRole role : {ATSPI_ROLE_TERMINAL, ATSPI_ROLE_PASSWORD_TEXT, ATSPI_ROLE_PUSH_BUTTON,
                               ATSPI_ROLE_DOCUMENT_FRAME, ATSPI_ROLE_EXTENDED}) {
    EXPECT_FALSE(isTypableRole(role)) << role;
  }
}

}  // namespace
}  // namespace selection_helper::atspi
