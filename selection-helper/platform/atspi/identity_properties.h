// The strings that identify an accessible (role name, name, description, accessible
// id), asked all at once: four questions, one wait.
#pragma once

#include <string>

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

}  // namespace selection_helper::atspi
