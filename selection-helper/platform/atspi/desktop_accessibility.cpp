#include "platform/atspi/desktop_accessibility.h"

#include <cstring>

namespace selection_helper::atspi {
namespace {

constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

bool usable(const BusConnection& session) {
  if (desktopAccessibilityEnabled(session) != true) return false;
  const std::optional<std::string> address = accessibilityBusAddress(session);
  return address && BusConnection::open(*address).has_value();
}

}  // namespace

std::optional<bool> desktopAccessibilityEnabled(const BusConnection& session) {
  Message request(dbus_message_new_method_call(kService, kPath, kProperties, "GetAll"));
  if (!request) return std::nullopt;
  const char* interface = kStatusInterface;
  dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID);
  Message reply = session.call(request.get());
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
  return session.call(request.get()) != nullptr;
}

std::optional<std::string> accessibilityBusAddress(const BusConnection& session) {
  Message request(dbus_message_new_method_call(kService, kPath, "org.a11y.Bus", "GetAddress"));
  if (!request) return std::nullopt;
  Message reply = session.call(request.get());
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) ||
      address == nullptr || *address == '\0') {
    return std::nullopt;
  }
  return std::string(address);
}

bool desktopAccessibilityUsable() {
  const std::optional<BusConnection> session = BusConnection::openSession();
  return session && usable(*session);
}

bool switchOnAndCheckDesktopAccessibility() {
  const std::optional<BusConnection> session = BusConnection::openSession();
  if (!session) return false;
  switchOnDesktopAccessibility(*session);
  return usable(*session);
}

}  // namespace selection_helper::atspi
