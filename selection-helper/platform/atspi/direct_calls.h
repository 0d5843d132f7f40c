// Questions to an application asked on the helper's own connection, with libdbus
// alone: several go out together and share one wait, and libatspi never runs in
// between (its handlers would start requests of their own: an application's bus
// address, then its whole tree).
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/application_registry.h"
#include "platform/atspi/pending_calls.h"

namespace selection_helper::atspi {

inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
inline constexpr const char* kEditableTextInterface = "org.a11y.atspi.EditableText";
inline constexpr const char* kApplicationInterface = "org.a11y.atspi.Application";

// Properties.Get of `interface`.`property`; empty when the message cannot be made.
Message propertyCall(const std::string& busName, const std::string& path, const char* interface,
                     const char* property);
// A method call with 32-bit integer arguments.
Message callWithIntegers(const std::string& busName, const std::string& path, const char* interface,
                         const char* method, const std::vector<std::int32_t>& arguments);

// Sends the calls together on the helper's connection and waits for them as one
// round (the application call timeout).
std::vector<Message> askTogether(std::vector<Message> calls);

// The platform code of a reply: success for a method return; no reply (a timeout)
// marks the application as not answering; an error reply is classified by its name
// and text.
AXCode replyCode(Application& application, const Message& reply);

// Values of a method return: the first argument, looked through a variant.
std::optional<std::int32_t> int32In(const Message& reply);
std::optional<std::uint32_t> uint32In(const Message& reply);
std::optional<bool> booleanIn(const Message& reply);
std::optional<std::string> stringIn(const Message& reply);
std::optional<std::vector<std::string>> stringsIn(const Message& reply);
// Both 32-bit integers of an (ii) reply.
std::optional<std::pair<std::int32_t, std::int32_t>> int32PairIn(const Message& reply);

}  // namespace selection_helper::atspi
