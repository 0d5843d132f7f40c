// selection-helper: one request per run, one JSON line on standard output, exit 0.
#include <csignal>
#include <string>
#include <vector>

#include "entry.h"
#include "platform/no_accessibility_platform.h"

int main(int argc, char** argv) {
  // A host that closed its end of the pipe must not turn into a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::vector<std::string> arguments(argv, argv + argc);
    selection_helper::NoAccessibilityPlatform platform;
    selection_helper::runHelper(arguments, platform);
  } catch (...) {
    // Nothing can be reported without memory to build the reply.
  }
  return 0;
}
