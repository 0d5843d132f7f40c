// selection-helper: one request per run, one JSON line on standard output, exit 0.
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "entry.h"
#include "platform/linux_desktop_platform.h"
#include "platform/run_deadline.h"

namespace {

// What a run answers when it reaches its bound: the reply of a busy, hung or stopped
// application, and for the permission checks "not trusted".
std::string replyAtBound(std::string_view command) {
  if (command == "trust-status" || command == "prompt-trust") {
    return "{\"ok\":true,\"data\":{\"trusted\":false}}\n";
  }
  return "{\"ok\":false,\"code\":\"selection_unavailable\",\"message\":\"Accessibility attribute "
         "lookup failed for AXFocusedUIElement: cannotComplete.\"}\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A host that closed its end of the pipe must not turn into a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    selection_helper::armRunDeadline(selection_helper::kRunBound,
                                     replyAtBound(argc > 1 ? std::string_view(argv[1]) : std::string_view()));
    const std::vector<std::string> arguments(argv, argv + argc);
    // Only an explicit request switches the desktop's accessibility on.
    const bool promptRequested = argc > 1 && std::string_view(argv[1]) == "prompt-trust";
    selection_helper::LinuxDesktopPlatform platform(promptRequested);
    selection_helper::runHelper(arguments, platform);
  } catch (...) {
    // Nothing can be reported without memory to build the reply.
  }
  return 0;
}
