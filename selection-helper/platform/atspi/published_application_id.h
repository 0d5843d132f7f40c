// The application id a toolkit publishes for a process: the well-known session
// bus name that GApplication (and Qt's single-instance services) own under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selection_helper::atspi {

// Asks the session bus which names `pid` owns; nothing when there is no bus.
std::optional<std::string> publishedApplicationId(std::int32_t pid, std::string_view executable);

}  // namespace selection_helper::atspi
