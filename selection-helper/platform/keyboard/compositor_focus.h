// Which window has the keyboard focus, as the compositor tells through its IPC
// socket (sway: SWAYSOCK, the i3 IPC message format).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selection_helper::keyboard {

struct FocusedWindow {
  std::int32_t pid = 0;
  bool xwayland = false;  // an X11 client through XWayland, not a native Wayland one
  std::uint64_t id = 0;   // the compositor's number for the window (its container)
};

// The focused window in a `get_tree` reply; nothing when no window has the focus (an
// empty workspace), the reply is no tree, or the focused node names no process.
std::optional<FocusedWindow> focusedWindowInTree(std::string_view json);

struct FocusAnswer {
  bool answered = false;  // false: the compositor could not be reached, or not in time
  std::optional<FocusedWindow> window;
};

// Asks the compositor at `socketPath`. Replies larger than `maxReply` are refused.
FocusAnswer askFocusedWindow(const std::string& socketPath, std::chrono::milliseconds timeout,
                             std::size_t maxReply = 32u << 20);

// Sends one IPC message over a connected socket and returns the reply's payload;
// nothing on a wrong reply, a closed socket or a missed deadline.
std::optional<std::string> ipcExchange(int fd, std::uint32_t type, std::string_view payload,
                                       std::chrono::steady_clock::time_point deadline,
                                       std::size_t maxReply);

}  // namespace selection_helper::keyboard
