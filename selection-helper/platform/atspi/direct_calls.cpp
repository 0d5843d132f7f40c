/*
 * Builds D-Bus calls to applications, sends them together as one round and reads their replies
 * with libdbus. propertyCall and callWithIntegers make the messages, and askTogether sends them.
 * replyCode turns each reply into a platform code, and the In readers pull typed values out of
 * method returns.
 */
#include "platform/atspi/direct_calls.h"

#include "platform/atspi/call_failure.h"

namespace selection_helper::atspi {
namespace {

// The first argument of a method return, entered when it is a variant.
bool firstArgument(const Message& reply, DBusMessageIter& iter) {
  // Error replies and missing replies both fail here, so every reader built on this gives nothing
  // for them. A variant first argument is replaced by its contents, since Properties.Get wraps its
  // value in one.
  if (!isReturn(reply) || !dbus_message_iter_init(reply.get(), &iter)) return false;
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&iter, &inner);
    iter = inner;
  }
  return true;
}

template <typename T, int Type>
std::optional<T> basicIn(const Message& reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, iter) || dbus_message_iter_get_arg_type(&iter) != Type) return std::nullopt;
  T value{};
  // For strings, libdbus hands out a pointer into the reply, which is why stringIn copies it at
  // once while the reply is still alive.
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

}  // namespace

Message propertyCall(const std::string& busName, const std::string& path, const char* interface,
                     const char* property) {
  Message call = methodCall(busName, path, DBUS_INTERFACE_PROPERTIES, "Get");
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                        DBUS_TYPE_INVALID)) {
    // A failed append empties the call rather than sending one with missing arguments.
    call.reset();
  }
  return call;
}

Message callWithIntegers(const std::string& busName, const std::string& path, const char* interface,
                         const char* method, const std::vector<std::int32_t>& arguments) {
  Message call = methodCall(busName, path, interface, method);
  for (const std::int32_t argument : arguments) {
    const dbus_int32_t value = argument;
    // Once the call is empty, the remaining arguments are skipped and the empty call is returned.
    if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID)) call.reset();
  }
  return call;
}

std::vector<Message> askTogether(std::vector<Message> calls) {
  // All calls share one deadline, so an application that stops answering costs a single wait for
  // the whole round.
  return callAllBefore(callsBus(), calls, roundDeadline());
}

AXCode replyCode(Application& application, const Message& reply) {
  // No reply at all is treated as a timeout.
  if (!reply) {
    application.unresponsive = true;
    return kCannotComplete;
  }
  if (isReturn(reply)) return kAXSuccess;
  DBusError error;
  dbus_error_init(&error);
  dbus_set_error_from_message(&error, reply.get());
  // The error's name and its text: the bus daemon, libdbus and the toolkits say the
  // same thing in either.
  const std::string message = std::string(error.name != nullptr ? error.name : "") + ": " +
                              (error.message != nullptr ? error.message : "");
  // The error is freed only after its name and text are copied into message, since both point into
  // the error.
  dbus_error_free(&error);
  // For example, "org.freedesktop.DBus.Error.UnknownMethod: No such method" matches none of the
  // timeout, bus or object wordings, then matches UnknownMethod; that gives interface missing and
  // -25205. A NoReply name gives timed out and -25204, and marks the application unresponsive.
  const CallFailure failure = classifyCallFailure(message);
  if (failure == CallFailure::timedOut) application.unresponsive = true;
  return codeForFailure(failure);
}

std::optional<std::int32_t> int32In(const Message& reply) { return basicIn<dbus_int32_t, DBUS_TYPE_INT32>(reply); }
std::optional<std::uint32_t> uint32In(const Message& reply) {
  return basicIn<dbus_uint32_t, DBUS_TYPE_UINT32>(reply);
}
std::optional<bool> booleanIn(const Message& reply) {
  const std::optional<dbus_bool_t> value = basicIn<dbus_bool_t, DBUS_TYPE_BOOLEAN>(reply);
  if (!value) return std::nullopt;
  return *value != FALSE;
}

std::optional<std::string> stringIn(const Message& reply) {
  const std::optional<const char*> value = basicIn<const char*, DBUS_TYPE_STRING>(reply);
  if (!value) return std::nullopt;
  return std::string(*value != nullptr ? *value : "");
}

std::optional<std::vector<std::string>> stringsIn(const Message& reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_STRING) {
    return std::nullopt;
  }
  std::vector<std::string> values;
  DBusMessageIter item;
  dbus_message_iter_recurse(&iter, &item);
  // An empty array gives an empty list, not nothing.
  while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
    const char* value = nullptr;
    dbus_message_iter_get_basic(&item, &value);
    values.emplace_back(value != nullptr ? value : "");
    dbus_message_iter_next(&item);
  }
  return values;
}

std::optional<std::pair<std::int32_t, std::int32_t>> int32PairIn(const Message& reply) {
  // Unlike the single-value readers, this one does not look through a variant: the reply must
  // carry its two int32 arguments directly.
  DBusMessageIter iter;
  if (!isReturn(reply) || !dbus_message_iter_init(reply.get(), &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_INT32) {
    return std::nullopt;
  }
  dbus_int32_t first = 0;
  dbus_int32_t second = 0;
  dbus_message_iter_get_basic(&iter, &first);
  if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_INT32) {
    return std::nullopt;
  }
  dbus_message_iter_get_basic(&iter, &second);
  return std::make_pair(first, second);
}

}  // namespace selection_helper::atspi
