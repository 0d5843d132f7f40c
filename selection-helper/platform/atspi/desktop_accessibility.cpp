/*
 * Finds the desktop's accessibility bus through the session bus's org.a11y.Bus service, and
 * switches it on when asked. openAccessibilityBus opens the session bus and, on request, sets
 * IsEnabled. It then asks for the switch state and the bus address in one round trip and connects
 * to that address. The two public address lookups run it and keep only the address.
 */
#include "platform/atspi/desktop_accessibility.h"

#include <cstring>
#include <vector>

namespace selection_helper::atspi {
namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// IsEnabled or ScreenReaderEnabled from the reply to GetAll of org.a11y.Status.
std::optional<bool> enabledIn(const Message& reply) {
  if (!reply) return std::nullopt;

  DBusMessageIter dictionary;
  if (!dbus_message_iter_init(reply.get(), &dictionary) ||
      dbus_message_iter_get_arg_type(&dictionary) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  bool enabled = false;
  bool answered = false;
  DBusMessageIter entry;
  dbus_message_iter_recurse(&dictionary, &entry);
  // Either flag set to true gives true. Only boolean values count, and a reply that gives neither
  // flag as a boolean yields nothing rather than false.
  while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    const char* name = nullptr;
    if (dbus_message_iter_get_arg_type(&field) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&field, &name);
      dbus_message_iter_next(&field);
      if (std::strcmp(name, "IsEnabled") == 0 || std::strcmp(name, "ScreenReaderEnabled") == 0) {
        if (std::optional<bool> value = variantBoolean(&field)) {
          answered = true;
          enabled = enabled || *value;
        }
      }
    }
    dbus_message_iter_next(&entry);
  }
  if (!answered) return std::nullopt;
  return enabled;
}

std::optional<std::string> addressIn(const Message& reply) {
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) ||
      address == nullptr || *address == '\0') {
    return std::nullopt;
  }
  return std::string(address);
}

std::optional<AccessibilityBus> usable(BusConnection session) {
  Message status(dbus_message_new_method_call(kService, kPath, kProperties, "GetAll"));
  Message address(dbus_message_new_method_call(kService, kPath, "org.a11y.Bus", "GetAddress"));
  if (!status || !address) return std::nullopt;
  const char* interface = kStatusInterface;
  dbus_message_append_args(status.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
  // Both questions in one round trip: this is all trust-status waits for.
  std::vector<Message> replies = session.callAll({status.get(), address.get()});
  // Both a false switch and an unreadable status give nothing, and the address is used only once
  // the switch reads true.
  if (enabledIn(replies[0]) != true) return std::nullopt;
  std::optional<std::string> busAddress = addressIn(replies[1]);
  if (!busAddress) return std::nullopt;
  std::optional<BusConnection> bus = BusConnection::open(*busAddress);
  if (!bus) return std::nullopt;
  // The session and accessibility connections stay open in the result for the caller to go on
  // with.
  return AccessibilityBus{std::move(*busAddress), std::move(session), std::move(*bus)};
}

}  // namespace

bool switchOnDesktopAccessibility(const BusConnection& session) {
  Message request(dbus_message_new_method_call(kService, kPath, kProperties, "Set"));
  if (!request) return false;
  DBusMessageIter args;
  dbus_message_iter_init_append(request.get(), &args);
  const char* interface = kStatusInterface;
  const char* property = "IsEnabled";
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
  DBusMessageIter variant;
  dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
  const dbus_bool_t on = TRUE;
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
  dbus_message_iter_close_container(&args, &variant);
  // call gives nothing on an error reply or a timeout, so false covers both a refusal and no
  // answer.
  return session.call(request.get()) != nullptr;
}

std::optional<AccessibilityBus> openAccessibilityBus(bool switchOn) {
  std::optional<BusConnection> session = BusConnection::openSession();
  if (!session) return std::nullopt;
  // The result is not checked here: usable reads the status afterwards and decides.
  if (switchOn) switchOnDesktopAccessibility(*session);
  return usable(std::move(*session));
}

std::optional<std::string> usableAccessibilityBus() {
  std::optional<AccessibilityBus> bus = openAccessibilityBus(false);
  if (!bus) return std::nullopt;
  // Only the address is returned; the two connections are destroyed with the AccessibilityBus when
  // this returns.
  return std::move(bus->address);
}

std::optional<std::string> switchOnAndFindAccessibilityBus() {
  std::optional<AccessibilityBus> bus = openAccessibilityBus(true);
  if (!bus) return std::nullopt;
  return std::move(bus->address);
}

}  // namespace selection_helper::atspi
