// A private D-Bus connection whose every call, the greeting included, has a
// timeout, so an unresponsive bus or peer can never block the helper for long.
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selection_helper::atspi {

// How long any single call on a bus may take, in milliseconds.
inline constexpr int kBusCallTimeoutMs = 1500;

struct MessageDeleter {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

class BusConnection {
 public:
  // Connects to the bus at `address` and registers with it; nothing when the bus
  // cannot be reached or does not answer in time.
  static std::optional<BusConnection> open(const std::string& address);
  // The session bus: its address as the session publishes it, or the per-user
  // bus socket in the runtime folder.
  static std::optional<BusConnection> openSession();

  BusConnection(BusConnection&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  BusConnection& operator=(BusConnection&&) = delete;
  ~BusConnection();

  // Sends the call and waits for its reply; nothing on an error reply or timeout.
  Message call(DBusMessage* message) const;
  // Sends every call before waiting for the first reply: one round trip for all.
  // The replies come in the order of the calls, each nothing when it failed.
  std::vector<Message> callAll(const std::vector<DBusMessage*>& messages) const;

  DBusConnection* raw() const { return connection_; }

 private:
  explicit BusConnection(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
};

// Reads a D-Bus variant's boolean, or nothing when it holds another type.
std::optional<bool> variantBoolean(DBusMessageIter* variant);

}  // namespace selection_helper::atspi
