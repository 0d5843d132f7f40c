#include "platform/atspi/pending_calls.h"

#include <algorithm>

namespace selection_helper::atspi {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

Message methodCall(const std::string& busName, const std::string& path, const char* interface,
                   const char* method) {
  // libdbus aborts the process on an invalid name or path rather than failing.
  if (!dbus_validate_bus_name(busName.c_str(), nullptr) || !dbus_validate_path(path.c_str(), nullptr)) {
    return Message();
  }
  return Message(dbus_message_new_method_call(busName.c_str(), path.c_str(), interface, method));
}

std::vector<Message> callAllBefore(DBusConnection* bus, const std::vector<Message>& calls,
                                   Deadline deadline, int pauseMs) {
  std::vector<DBusPendingCall*> pending(calls.size(), nullptr);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (bus == nullptr || !calls[i]) continue;
    // The call's own timeout is a safety net; the deadline below is what counts.
    if (!dbus_connection_send_with_reply(bus, calls[i].get(), &pending[i],
                                         std::max(1, millisecondsUntil(deadline)) + 100)) {
      pending[i] = nullptr;
    }
  }
  // One shared deadline, and a pause: the wait ends when no reply came for a whole
  // call timeout, so silent peers cost one wait, while an application that answers
  // slowly but steadily is heard out until `deadline`. (dbus_pending_call_block would
  // start each call's timeout afresh when it begins waiting: one timeout per peer.)
  const auto completed = [&] {
    return std::count_if(pending.begin(), pending.end(), [](DBusPendingCall* call) {
      return call != nullptr && dbus_pending_call_get_completed(call);
    });
  };
  const auto sent = std::count_if(pending.begin(), pending.end(), [](DBusPendingCall* call) { return call != nullptr; });
  const auto pause = std::chrono::milliseconds(pauseMs);
  auto lastReply = Clock::now();
  auto answered = completed();
  while (bus != nullptr && answered < sent) {
    const int left = std::min(millisecondsUntil(deadline), millisecondsUntil(lastReply + pause));
    if (left <= 0) break;
    if (!dbus_connection_read_write_dispatch(bus, std::min(left, 100))) break;  // disconnected
    if (const auto now = completed(); now > answered) {
      answered = now;
      lastReply = Clock::now();
    }
  }
  std::vector<Message> replies(calls.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (pending[i] == nullptr) continue;
    if (dbus_pending_call_get_completed(pending[i])) {
      replies[i] = Message(dbus_pending_call_steal_reply(pending[i]));
      // A timeout libdbus noticed itself is no answer either.
      if (isError(replies[i], DBUS_ERROR_NO_REPLY)) replies[i].reset();
    } else {
      dbus_pending_call_cancel(pending[i]);
    }
    dbus_pending_call_unref(pending[i]);
  }
  return replies;
}

bool isReturn(const Message& reply) {
  return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

bool isError(const Message& reply, const char* name) {
  return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR &&
         dbus_message_is_error(reply.get(), name);
}

}  // namespace selection_helper::atspi
