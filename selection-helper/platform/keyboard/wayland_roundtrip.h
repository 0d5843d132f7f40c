// One exchange with a Wayland compositor, bounded in time.
#pragma once

#include <wayland-client.h>

#include <chrono>

namespace selection_helper::keyboard {

// Sends what is queued and waits until the compositor has handled it, at most
// `timeout`; false when it did not in time or ended the connection.
bool roundtrip(wl_display* display, std::chrono::milliseconds timeout);

}  // namespace selection_helper::keyboard
