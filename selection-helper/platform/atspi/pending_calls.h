// Calls to applications sent all at once and answered by one deadline: ten silent
// applications, or ten silent objects of one, cost one wait rather than ten.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::atspi {

using Deadline = std::chrono::steady_clock::time_point;

// A method call on the accessibility bus; empty when the message cannot be made.
Message methodCall(const std::string& busName, const std::string& path, const char* interface,
                   const char* method);

// How long a round of calls waits without any reply before it gives up.
inline constexpr int kCallPauseMs = 2000;

// Sends every call, then collects the replies until `deadline`, or until no reply
// came for `pauseMs`. Each is the reply (an error reply included) or empty when
// none came in time; the calls still outstanding then are cancelled, so nothing is
// left behind.
std::vector<Message> callAllBefore(DBusConnection* bus, const std::vector<Message>& calls,
                                   Deadline deadline, int pauseMs = kCallPauseMs);

// Whether a reply is a method return, and whether it is the error `name`.
bool isReturn(const Message& reply);
bool isError(const Message& reply, const char* name);

}  // namespace selection_helper::atspi
