/*
 * Reads an accessible's role, name, description and accessible id over the bus in one round.
 * identityQuestions builds four calls in a fixed order (GetRole, then the Name, Description and
 * AccessibleId properties), and identityFromAnswers reads their replies by that same order through
 * answer. readIdentityProperties joins the two with askTogether. A role number that roleName knows
 * becomes its name; any other role costs one more GetRoleName call.
 */
#include "platform/atspi/identity_properties.h"

#include <dbus/dbus.h>

#include <string>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/direct_calls.h"
#include "platform/atspi/role_names.h"

namespace selection_helper::atspi {
namespace {

// replyCode decides the code first; a reply that succeeds but holds no value of the expected type
// still ends as kFailure. With `number` the uint32 is kept as decimal text, so every property is a
// string.
IdentityProperty answer(Application& application, const Message& reply, bool number) {
  IdentityProperty result;
  result.code = replyCode(application, reply);
  if (result.code != kAXSuccess) return result;
  if (number) {
    if (const std::optional<std::uint32_t> value = uint32In(reply)) {
      result.value = std::to_string(*value);
      return result;
    }
  } else if (std::optional<std::string> value = stringIn(reply)) {
    result.value = std::move(*value);
    return result;
  }
  result.code = kFailure;
  return result;
}

}  // namespace

std::vector<Message> identityQuestions(const Application& application, const ObjectReference& object) {
  // The role is named as libatspi names it: from its number, asking the application
  // only for roles beyond the known ones (identityFromAnswers).
  std::vector<Message> calls;
  calls.push_back(methodCall(application.busName, object.path, kAccessibleInterface, "GetRole"));
  for (const char* property : {"Name", "Description", "AccessibleId"}) {
    calls.push_back(propertyCall(application.busName, object.path, kAccessibleInterface, property));
  }
  return calls;
}

IdentityProperties identityFromAnswers(Application& application, const ObjectReference& object,
                                       const std::vector<Message>& replies) {
  IdentityProperties result;
  result.role = answer(application, replies.at(0), true);
  result.name = answer(application, replies.at(1), false);
  result.description = answer(application, replies.at(2), false);
  result.accessibleId = answer(application, replies.at(3), false);
  if (result.role.code == kAXSuccess) {
    // The role value is always the decimal text that answer wrote, so stoul only parses it back: a
    // reply of 42 is stored as "42" and becomes 42 again here.
    if (const std::optional<std::string_view> name = roleName(static_cast<std::uint32_t>(std::stoul(result.role.value)))) {
      result.role.value = std::string(*name);
    } else {
      // A role number that roleName does not know costs a second round; this reply, failed or not,
      // replaces the whole role entry.
      std::vector<Message> named;
      named.push_back(methodCall(application.busName, object.path, kAccessibleInterface, "GetRoleName"));
      const std::vector<Message> reply = askTogether(std::move(named));
      result.role = answer(application, reply[0], false);
    }
  }
  return result;
}

IdentityProperties readIdentityProperties([[maybe_unused]] ApplicationRegistry& registry, Application& application,
                                          const ObjectReference& object) {
  IdentityProperties result;
  if (application.unresponsive || object.path.empty() || callsBus() == nullptr) {
    // Nothing is asked here: all four properties share one code, kCannotComplete for an
    // application already marked unresponsive, else kFailure.
    const AXCode code = application.unresponsive ? kCannotComplete : kFailure;
    result.role.code = result.name.code = result.description.code = result.accessibleId.code = code;
    return result;
  }
  // Every question is on the bus before the first answer is awaited.
  return identityFromAnswers(application, object, askTogether(identityQuestions(application, object)));
}

}  // namespace selection_helper::atspi
