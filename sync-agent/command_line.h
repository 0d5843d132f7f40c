// The program's command line: a command, its operands, --syncthing-home and the options
// each command takes. Anything else is refused, so a mistyped option never goes unseen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace orvo::sync {

struct PeopleOptions {
  std::optional<std::string> name;
  std::optional<std::string> address;
  bool wait = false;
  int timeoutSeconds = 3600;  // the longest `pair --wait` stays
  bool json = false;
};

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::string> home;  // --syncthing-home
  PeopleOptions options;
};

// `args` without the program's name. A failure's message says what is wrong; an empty
// one means the usage alone says it.
Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

}  // namespace orvo::sync
