// The strings that identify an accessible (role name, name, description, accessible
// id), asked all at once: four questions, one wait.
#pragma once

#include <string>
#include <vector>

#include "platform/atspi/application_registry.h"

namespace selection_helper::atspi {

struct IdentityProperty {
  AXCode code = kAXSuccess;
  std::string value;  // UTF-8, when code is kAXSuccess
};

struct IdentityProperties {
  IdentityProperty role;
  IdentityProperty name;
  IdentityProperty description;
  IdentityProperty accessibleId;
};

// A failed question gets the code its error means; a timeout marks the application.
IdentityProperties readIdentityProperties(ApplicationRegistry& registry, Application& application,
                                          const ObjectReference& object);

// The same in two steps, for asking the questions along with others: the questions,
// then what their replies (in the same order) say.
std::vector<Message> identityQuestions(const Application& application, const ObjectReference& object);
IdentityProperties identityFromAnswers(Application& application, const ObjectReference& object,
                                       const std::vector<Message>& replies);

}  // namespace selection_helper::atspi
