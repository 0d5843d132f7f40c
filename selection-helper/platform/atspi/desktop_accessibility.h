// The desktop's accessibility switch and bus, as the session bus's
// org.a11y.Bus service publishes them.
#pragma once

#include <optional>
#include <string>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::atspi {

// Sets IsEnabled; true when the service accepted it.
bool switchOnDesktopAccessibility(const BusConnection& session);

// Switched on (IsEnabled or ScreenReaderEnabled of org.a11y.Status) and its bus
// reachable at the address the service gives (it starts the bus when needed).
// Never changes any setting.
bool desktopAccessibilityUsable();

// Switches desktop accessibility on, then answers as desktopAccessibilityUsable.
bool switchOnAndCheckDesktopAccessibility();

}  // namespace selection_helper::atspi
