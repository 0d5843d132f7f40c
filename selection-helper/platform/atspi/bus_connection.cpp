/*
 * Opens private D-Bus connections in which every step that could wait is bounded by
 * kBusCallTimeoutMs: the authentication handshake is pumped by hand, and Hello goes out as an
 * ordinary call with a timeout. A BusConnection closes and releases its connection when destroyed.
 * call sends one message and waits for it, while callAll sends every message first and then
 * collects the replies in order, so the waits overlap. Failures come back as empty Messages rather
 * than errors.
 */
#include "platform/atspi/bus_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace selection_helper::atspi {

std::optional<BusConnection> BusConnection::open(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* raw = dbus_connection_open_private(address.c_str(), &error);
  dbus_error_free(&error);
  if (raw == nullptr) return std::nullopt;
  // A lost bus then shows up as failed calls rather than ending the process.
  dbus_connection_set_exit_on_disconnect(raw, FALSE);
  // From here the wrapper owns raw, so every early return closes it.
  BusConnection connection(raw);
  // libdbus waits for the bus's side of the authentication without limit, before any
  // call's timeout applies: a bus that takes the connection and never answers would
  // hold the helper for ever. The handshake is driven here, with the calls' bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusCallTimeoutMs);
  // The time left is recomputed on each pass; read_write returns false once the connection drops,
  // and a deadline already passed ends the loop.
  while (!dbus_connection_get_is_authenticated(raw)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !dbus_connection_read_write(raw, static_cast<int>(left)) ||
        !dbus_connection_get_is_connected(raw)) {
      return std::nullopt;
    }
  }
  // dbus_bus_register waits without limit; the greeting is sent by hand instead.
  Message hello(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "Hello"));
  // An empty reply from Hello, whether an error or a timeout, makes the whole open fail.
  if (!hello || !connection.call(hello.get())) return std::nullopt;
  return connection;
}

std::optional<BusConnection> BusConnection::openSession() {
  // The session's own way of naming its bus; there is no other source for it.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return open(address);
  }
  // Used only when the variable is unset; the runtime directory's bus socket is taken only if it
  // is a socket owned by this user.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == getuid()) {
      return open("unix:path=" + socket);
    }
  }
  return std::nullopt;
}

BusConnection::~BusConnection() {
  if (connection_ == nullptr) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

Message BusConnection::call(DBusMessage* message) const {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(connection_, message, kBusCallTimeoutMs, &error);
  dbus_error_free(&error);
  return Message(reply);
}

std::vector<Message> BusConnection::callAll(const std::vector<DBusMessage*>& messages) const {
  std::vector<DBusPendingCall*> pending;
  for (DBusMessage* message : messages) {
    DBusPendingCall* call = nullptr;
    // A send that fails leaves null in its slot, so replies keep the same order as messages.
    if (!dbus_connection_send_with_reply(connection_, message, &call, kBusCallTimeoutMs)) call = nullptr;
    pending.push_back(call);
  }
  std::vector<Message> replies;
  for (DBusPendingCall* call : pending) {
    if (call == nullptr) {
      replies.emplace_back();
      continue;
    }
    // Every call was already sent, so the total wait is close to the slowest reply rather than the
    // sum of all of them.
    dbus_pending_call_block(call);
    Message reply(dbus_pending_call_steal_reply(call));
    dbus_pending_call_unref(call);
    // Error replies are dropped, so callers see them exactly like missing replies.
    if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) reply.reset();
    replies.push_back(std::move(reply));
  }
  return replies;
}

// Expects the iterator on a variant; gives nothing unless that variant holds a boolean.
std::optional<bool> variantBoolean(DBusMessageIter* variant) {
  if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_VARIANT) return std::nullopt;
  DBusMessageIter inner;
  dbus_message_iter_recurse(variant, &inner);
  if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return std::nullopt;
  dbus_bool_t value = FALSE;
  dbus_message_iter_get_basic(&inner, &value);
  return value != FALSE;
}

}  // namespace selection_helper::atspi
