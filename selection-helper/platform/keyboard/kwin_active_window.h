// Which window KWin (KDE) has given the keyboard focus: KWin tells it only to its own
// scripts, so a one-shot script is loaded that calls the helper back with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::keyboard {

struct KwinActiveWindow {
  std::int32_t pid = 0;
  std::string id;  // KWin's own id of the window
};

// Asks KWin on the session bus `bus`, whose connection must own the name
// `callbackName` (the script calls it). Nothing when no window is active, KWin does
// not run or does not answer by `timeout`.
std::optional<KwinActiveWindow> askKwinActiveWindow(const atspi::BusConnection& bus, const std::string& callbackName,
                                                    std::chrono::milliseconds timeout);

// Makes the connection own a name of its own for KWin's scripts to call; false when
// the bus refuses.
bool ownCallbackName(const atspi::BusConnection& bus, const std::string& name);

}  // namespace selection_helper::keyboard
