// The names of accessible roles, by their number on the bus, as libatspi and every
// AT-SPI client spell them ("push button", "document text").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace selection_helper::atspi {

// The name of a role the bus numbers; nothing for a role beyond the known ones and
// for the "extended" role, whose name only the application can give.
std::optional<std::string_view> roleName(std::uint32_t number);

// Whether the role marks an input whose text is a secret (a password): its text,
// selection and mask are neither read nor written.
bool isSecretRole(std::optional<std::uint32_t> number);

// Whether the role marks an input a user types text into. Never a terminal (its keys
// go to a shell), nor a password input.
bool isTypableRole(std::uint32_t number);

}  // namespace selection_helper::atspi
