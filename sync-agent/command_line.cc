/*
 * Parses the arguments in one pass, sorting each into an option with or without a value, a flag or
 * an operand. Then it looks the command up in a table that fixes its operand count and the options
 * it takes, and checks every option given against that entry.
 */
#include "command_line.h"

#include <cstdlib>
#include <map>
#include <set>

namespace orvo::sync {

Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  // No arguments fails with an empty message, so the usage alone is shown.
  if (args.empty()) return Failure{""};
  CommandLine line;
  line.command = args[0];
  std::vector<std::string> given;  // the options given, to check they fit the command
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    // With "=", the key is the text before it: "--timeout=30" gives key "--timeout" and value
    // "30". An argument not starting with "--" keeps its whole text as the key, so it never takes
    // a value.
    const std::string key = arg.starts_with("--") ? arg.substr(0, eq) : arg;
    const bool takesValue = key == "--syncthing-home" || key == "--name" || key == "--address" || key == "--timeout";
    if (takesValue) {
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // Without "=", the next argument is consumed as the value, so in "--name x" the "x" is not
        // read as an operand.
        value = args[++i];
      } else {
        return Failure{key + " needs a value"};
      }
      if (key == "--syncthing-home") line.home = value;
      if (key == "--name") line.options.name = value;
      if (key == "--address") line.options.address = value;
      if (key == "--timeout") {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        // The whole text must be a number from 1 to 604800 (a week): "10s" fails because `end`
        // stops at "s".
        if (value.empty() || *end || seconds <= 0 || seconds > 7 * 24 * 3600) {
          return Failure{"--timeout wants a number of seconds"};
        }
        line.options.timeoutSeconds = static_cast<int>(seconds);
      }
      given.push_back(key);
    } else if (arg == "--wait" || arg == "--json") {
      (arg == "--wait" ? line.options.wait : line.options.json) = true;
      given.push_back(arg);
    } else if (arg == "--") {
      // Everything after "--" is an operand, even text starting with "-".
      line.operands.insert(line.operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (arg.starts_with("-") && arg != "-") {
      return Failure{"unknown option " + arg};
    } else {
      line.operands.push_back(arg);
    }
  }
  // Each command's operands and the options it takes beside --syncthing-home.
  static const std::map<std::string, std::pair<size_t, std::set<std::string>>> kCommands = {
      {"run", {0, {}}},
      {"evict", {1, {}}},
      {"id", {0, {}}},
      {"pair", {1, {"--name", "--address", "--wait", "--timeout"}}},
      {"unpair", {1, {}}},
      {"status", {0, {"--json"}}},
  };
  auto known = kCommands.find(line.command);
  if (known == kCommands.end()) return Failure{"no command " + line.command};
  // A wrong operand count fails with an empty message, leaving the usage to explain it.
  if (line.operands.size() != known->second.first) return Failure{""};
  for (const std::string& option : given) {
    if (option != "--syncthing-home" && !known->second.second.count(option)) {
      return Failure{line.command + " takes no " + option};
    }
  }
  return line;
}

}  // namespace orvo::sync
