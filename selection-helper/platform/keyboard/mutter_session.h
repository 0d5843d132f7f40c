// Calls on mutter's remote desktop interface, shared by its keyboard and clipboard.
#pragma once

#include <string>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::keyboard {

inline constexpr char kMutterService[] = "org.gnome.Mutter.RemoteDesktop";
inline constexpr char kMutterSessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";

// A call that never starts a service: mutter runs or it does not.
atspi::Message mutterMethodCall(const char* destination, const std::string& path, const char* interface,
                                const char* method);
// A method of the remote desktop session at `session`.
atspi::Message mutterSessionCall(const std::string& session, const char* method);

}  // namespace selection_helper::keyboard
