#include "platform/atspi/identity_properties.h"

#include <dbus/dbus.h>

#include <string>

#include "platform/atspi/call_failure.h"

namespace selection_helper::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

DBusPendingCall* send(DBusConnection* bus, DBusMessage* message) {
  DBusPendingCall* call = nullptr;
  if (message == nullptr) return nullptr;
  if (!dbus_connection_send_with_reply(bus, message, &call, kApplicationCallTimeoutMs)) call = nullptr;
  dbus_message_unref(message);
  return call;
}

DBusPendingCall* askProperty(DBusConnection* bus, const std::string& destination, const char* path,
                             const char* property) {
  DBusMessage* message = dbus_message_new_method_call(destination.c_str(), path, DBUS_INTERFACE_PROPERTIES, "Get");
  if (message == nullptr) return nullptr;
  const char* interface = kAccessible;
  dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                           DBUS_TYPE_INVALID);
  return send(bus, message);
}

// The answer to one question; the call is released.
IdentityProperty answer(Application& application, DBusPendingCall* call, int type, bool variant) {
  if (call == nullptr) return {kFailure, {}};
  dbus_pending_call_block(call);
  DBusMessage* reply = dbus_pending_call_steal_reply(call);
  dbus_pending_call_unref(call);
  if (reply == nullptr) return {kFailure, {}};
  IdentityProperty result;
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    DBusError error;
    dbus_error_init(&error);
    dbus_set_error_from_message(&error, reply);
    // The error's name and its text, as libatspi would have reported the text.
    const std::string message = std::string(error.name != nullptr ? error.name : "") + ": " +
                                (error.message != nullptr ? error.message : "");
    const CallFailure failure = classifyCallFailure(message);
    if (failure == CallFailure::timedOut) application.unresponsive = true;
    result.code = codeForFailure(failure);
    dbus_error_free(&error);
  } else {
    DBusMessageIter iter;
    DBusMessageIter inner;
    result.code = kFailure;
    if (dbus_message_iter_init(reply, &iter)) {
      if (variant && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&iter, &inner);
        iter = inner;
      }
      if (type == DBUS_TYPE_STRING && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&iter, &text);
        result.value = text != nullptr ? text : "";
        result.code = kAXSuccess;
      } else if (type == DBUS_TYPE_UINT32 && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_UINT32) {
        dbus_uint32_t number = 0;
        dbus_message_iter_get_basic(&iter, &number);
        result.value = std::to_string(number);
        result.code = kAXSuccess;
      }
    }
  }
  dbus_message_unref(reply);
  return result;
}

}  // namespace

IdentityProperties readIdentityProperties(ApplicationRegistry& registry, Application& application,
                                          AtspiAccessible* object) {
  IdentityProperties result;
  const char* path = ATSPI_OBJECT(object)->path;
  DBusConnection* bus = atspi_get_a11y_bus();
  if (application.unresponsive || path == nullptr || bus == nullptr) {
    const AXCode code = application.unresponsive ? kCannotComplete : kFailure;
    result.role.code = result.name.code = result.description.code = result.accessibleId.code = code;
    return result;
  }
  // Every question is on the bus before the first answer is awaited. The role is
  // named as libatspi names it: from its number, asking the application only for
  // roles libatspi does not know.
  DBusPendingCall* role =
      send(bus, dbus_message_new_method_call(application.busName.c_str(), path, kAccessible, "GetRole"));
  DBusPendingCall* name = askProperty(bus, application.busName, path, "Name");
  DBusPendingCall* description = askProperty(bus, application.busName, path, "Description");
  DBusPendingCall* accessibleId = askProperty(bus, application.busName, path, "AccessibleId");
  result.role = answer(application, role, DBUS_TYPE_UINT32, false);
  result.name = answer(application, name, DBUS_TYPE_STRING, true);
  result.description = answer(application, description, DBUS_TYPE_STRING, true);
  result.accessibleId = answer(application, accessibleId, DBUS_TYPE_STRING, true);
  if (result.role.code == kAXSuccess) {
    const auto number = static_cast<int>(std::stoul(result.role.value));
    if (number >= 0 && number < ATSPI_ROLE_COUNT && number != ATSPI_ROLE_EXTENDED) {
      result.role.value = takeString(atspi_role_get_name(static_cast<AtspiRole>(number)));
    } else {
      CallError error;
      result.role.value = takeString(atspi_accessible_get_role_name(object, error.out()));
      if (error.failed()) result.role.code = registry.failureCode(&application, error);
    }
  }
  return result;
}

}  // namespace selection_helper::atspi
