// Entry point of the loadable module that holds the AT-SPI2 platform, so that a
// run which never touches an element (trust-status) does not load libatspi.
#include "platform/atspi/atspi_module.h"

#include "platform/atspi/atspi_platform.h"

extern "C" __attribute__((visibility("default"))) selection_helper::Platform*
selection_helper_create_atspi_platform(int promptAction, const char* busAddress, DBusConnection* session,
                                       DBusConnection* bus) {
  using selection_helper::atspi::AtspiPlatform;
  try {
    return new AtspiPlatform(promptAction == 1 ? AtspiPlatform::PromptAction::switchOn
                                               : AtspiPlatform::PromptAction::answerOnly,
                             busAddress != nullptr ? busAddress : "", session, bus);
  } catch (...) {
    return nullptr;
  }
}
