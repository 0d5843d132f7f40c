/*
 * Finds the session bus names a process owns and picks one as its application id. SessionNameList
 * sends ListNames early and take() later blocks for that reply; publishedApplicationId uses the
 * reply when given one, else asks itself. It keeps the candidate names, sends every PID query
 * before waiting on any, keeps the names whose owner is `pid`, and lets chooseApplicationId pick
 * among them.
 */
#include "platform/atspi/published_application_id.h"

#include <utility>
#include <vector>

#include "platform/atspi/bus_connection.h"
#include "platform/atspi/process_identity.h"

namespace selection_helper::atspi {

namespace {

Message listNamesCall() {
  return Message(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListNames"));
}

}  // namespace

SessionNameList::~SessionNameList() {
  // A call that was sent but never taken is cancelled and released here, so libdbus is not left
  // holding it.
  if (pending_ == nullptr) return;
  dbus_pending_call_cancel(pending_);
  dbus_pending_call_unref(pending_);
}

void SessionNameList::ask() {
  // `asked_` is set even when sending fails below, so a second ask never retries.
  if (asked_ || session_ == nullptr) return;
  asked_ = true;
  const Message call = listNamesCall();
  // On a failed send `pending_` is reset, and take() then returns an empty reply.
  if (!call || !dbus_connection_send_with_reply(session_, call.get(), &pending_, kBusCallTimeoutMs)) {
    pending_ = nullptr;
  }
}

Message SessionNameList::take() {
  // Before ask(), after a failed send or after the first take(), the result is empty.
  if (pending_ == nullptr) return {};
  DBusPendingCall* call = std::exchange(pending_, nullptr);
  // Bounded by the call's own timeout, which libdbus answers with an error reply.
  dbus_pending_call_block(call);
  Message reply(dbus_pending_call_steal_reply(call));
  dbus_pending_call_unref(call);
  return reply;
}

std::optional<std::string> publishedApplicationId(std::int32_t pid, std::string_view executable,
                                                  DBusConnection* session, Message listed) {
  // A connection of its own is opened only when none is passed in; it lives until the function
  // returns, which keeps the raw `session` pointer valid throughout.
  const std::optional<BusConnection> own =
      session == nullptr ? BusConnection::openSession() : std::optional<BusConnection>();
  if (session == nullptr) {
    if (!own) return std::nullopt;
    session = own->raw();
  }
  Message reply = std::move(listed);
  if (!reply) {
    const Message list = listNamesCall();
    if (!list) return std::nullopt;
    DBusError error;
    dbus_error_init(&error);
    reply = Message(dbus_connection_send_with_reply_and_block(session, list.get(), kBusCallTimeoutMs, &error));
    dbus_error_free(&error);
  }
  // An error reply, including libdbus's own timeout error, gives no id.
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
  char** names = nullptr;
  int count = 0;
  // The string array is allocated by libdbus; the names are copied into `candidates` before it is
  // freed.
  if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                             DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  std::vector<std::string> candidates;
  for (int i = 0; i < count; ++i) {
    if (isApplicationIdCandidate(names[i])) candidates.emplace_back(names[i]);
  }
  dbus_free_string_array(names);

  // All questions go out before the first answer is awaited: one round trip.
  std::vector<std::pair<std::string, DBusPendingCall*>> pending;
  for (const std::string& name : candidates) {
    Message ask(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetConnectionUnixProcessID"));
    if (!ask) continue;
    const char* text = name.c_str();
    dbus_message_append_args(ask.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    DBusPendingCall* call = nullptr;
    // A name whose query cannot be sent is simply left out.
    if (dbus_connection_send_with_reply(session, ask.get(), &call, kBusCallTimeoutMs) && call) {
      pending.emplace_back(name, call);
    }
  }
  std::vector<std::string> owned;
  for (auto& [name, call] : pending) {
    // Every query was already sent, so the replies travel together while each one is awaited in
    // turn.
    dbus_pending_call_block(call);
    Message answer(dbus_pending_call_steal_reply(call));
    dbus_pending_call_unref(call);
    dbus_uint32_t owner = 0;
    if (answer && dbus_message_get_type(answer.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_get_args(answer.get(), nullptr, DBUS_TYPE_UINT32, &owner, DBUS_TYPE_INVALID) &&
        static_cast<std::int32_t>(owner) == pid) {
      owned.push_back(name);
    }
  }
  // When no name belongs to `pid`, `owned` is empty and chooseApplicationId returns nothing.
  return chooseApplicationId(std::move(owned), executable);
}

}  // namespace selection_helper::atspi
