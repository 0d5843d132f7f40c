// Fuzzes the replace-selection arguments: the parser, the typed lookups, and the
// whole command line through the entry point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entry.h"
#include "recording_platform.h"
#include "replace_arguments.h"
#include "reply_check.h"

using namespace selection_helper;
using fuzzing::require;

namespace {

// Arguments are separated by NUL bytes, as they would be in a process's memory.
std::vector<std::string> splitArguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back().push_back(static_cast<char>(data[i]));
  }
  return arguments;
}

void checkLookups(const std::vector<std::string>& arguments, const ArgumentMap& map) {
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    // The last occurrence of a key decides its value.
    std::string last;
    for (std::size_t j = i; j + 1 < arguments.size(); j += 2) {
      if (arguments[j] == arguments[i]) last = arguments[j + 1];
    }
    require(map.at(arguments[i]) == last);
  }
  for (const auto& [key, value] : map) {
    Result<std::int64_t> number = integerArgument(map, key);
    if (number) {
      // Accepted values are exactly sign + digits of the number, zeros aside.
      std::string digits = value;
      if (digits[0] == '+' || digits[0] == '-') digits.erase(0, 1);
      require(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos);
      std::string canonical = std::to_string(*number);
      if (canonical[0] == '-') canonical.erase(0, 1);
      const std::size_t firstNonZero = digits.find_first_not_of('0');
      require(digits.substr(firstNonZero == std::string::npos ? digits.size() - 1 : firstNonZero) ==
              canonical);
    } else {
      require(number.error().message() == "Missing integer argument: " + key);
    }
    Result<std::u16string> text = stringArgument(map, key);
    require(text || text.error().message() == "Missing string argument: " + key);
    const std::optional<std::u16string> identity = optionalIdentityArgument(map, key);
    require(identity.has_value() == !value.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = splitArguments(data, size);

  Result<ArgumentMap> map = parseArguments(arguments);
  if (map) {
    require(arguments.size() % 2 == 0);
    checkLookups(arguments, *map);
  } else {
    const std::string& message = map.error().message();
    require(message.starts_with("Unexpected argument: ") ||
            message.starts_with("Missing value for "));
  }

  for (bool trusted : {false, true}) {
    std::vector<std::string> argv{"selection-helper", "replace-selection"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    fuzzing::RecordingPlatform platform;
    platform.trusted = trusted;
    runHelper(argv, platform);
    const nlohmann::json reply = fuzzing::checkFraming(platform.writes);
    // Without any running application no replacement can succeed.
    if (!reply.is_discarded()) require(reply["ok"] == false);
  }
  return 0;
}
