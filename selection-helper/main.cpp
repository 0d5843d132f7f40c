// selection-helper: one request per run, one JSON line on standard output, exit 0.
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "entry.h"
#include "platform/atspi/atspi_platform.h"

int main(int argc, char** argv) {
  // A host that closed its end of the pipe must not turn into a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::vector<std::string> arguments(argv, argv + argc);
    using selection_helper::atspi::AtspiPlatform;
    // Only an explicit request switches the desktop's accessibility on.
    const bool promptRequested = argc > 1 && std::string_view(argv[1]) == "prompt-trust";
    AtspiPlatform platform(promptRequested ? AtspiPlatform::PromptAction::switchOn
                                           : AtspiPlatform::PromptAction::answerOnly);
    selection_helper::runHelper(arguments, platform);
  } catch (...) {
    // Nothing can be reported without memory to build the reply.
  }
  return 0;
}
