// The desktop's accessibility switch and bus, as the session bus's
// org.a11y.Bus service publishes them.
#pragma once

#include <optional>
#include <string>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::atspi {

// IsEnabled or ScreenReaderEnabled of org.a11y.Status; nothing when the
// service does not answer.
std::optional<bool> desktopAccessibilityEnabled(const BusConnection& session);

// Sets IsEnabled; true when the service accepted it.
bool switchOnDesktopAccessibility(const BusConnection& session);

// The accessibility bus's address (the service starts the bus when needed).
std::optional<std::string> accessibilityBusAddress(const BusConnection& session);

// Switched on and its bus reachable. Never changes anything.
bool desktopAccessibilityUsable();

// Switches desktop accessibility on, then answers as desktopAccessibilityUsable.
bool switchOnAndCheckDesktopAccessibility();

}  // namespace selection_helper::atspi
