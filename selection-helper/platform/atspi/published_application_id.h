// The application id a toolkit publishes for a process: the well-known session
// bus name that GApplication (and Qt's single-instance services) own under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <dbus/dbus.h>

namespace selection_helper::atspi {

// Asks the session bus which names `pid` owns; nothing when there is no bus. On
// `session` when it is not null, else on a connection of its own.
std::optional<std::string> publishedApplicationId(std::int32_t pid, std::string_view executable,
                                                  DBusConnection* session = nullptr);

}  // namespace selection_helper::atspi
