// The desktop's accessibility switch and bus, as the session bus's
// org.a11y.Bus service publishes them.
#pragma once

#include <optional>
#include <string>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::atspi {

// Sets IsEnabled; true when the service accepted it.
bool switchOnDesktopAccessibility(const BusConnection& session);

// The accessibility bus's address when desktop accessibility is switched on
// (IsEnabled or ScreenReaderEnabled of org.a11y.Status) and the bus answers there
// (the service starts the bus when needed); nothing otherwise. Never changes any
// setting.
std::optional<std::string> usableAccessibilityBus();

// Switches desktop accessibility on, then answers as usableAccessibilityBus.
std::optional<std::string> switchOnAndFindAccessibilityBus();

// The same answer with the two connections it took, open, for the run to go on
// with: the session bus and the accessibility bus.
struct AccessibilityBus {
  std::string address;
  BusConnection session;
  BusConnection bus;
};
std::optional<AccessibilityBus> openAccessibilityBus(bool switchOn);

}  // namespace selection_helper::atspi
