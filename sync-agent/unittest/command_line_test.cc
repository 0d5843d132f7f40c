// The command line: each command with its own options, and every mistake refused.
#include <gtest/gtest.h>

#include "command_line.h"

namespace orvo::sync {
namespace {

TEST(CommandLineTest, TakesEachCommandsOwnOptionsAndRefusesTheRest) {
  // Takes "--name=laptop" and "--address X" alike; the timeout string becomes an int, and
  // --syncthing-home fills home, not options.
  Result<CommandLine> pair = ParseCommandLine(
      {"pair", "ID", "--name=laptop", "--address", "tcp://h:22000", "--wait", "--timeout", "90", "--syncthing-home", "/s"});
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(pair->operands, std::vector<std::string>{"ID"});
  EXPECT_EQ(pair->options.name, "laptop");
  EXPECT_EQ(pair->options.address, "tcp://h:22000");
  EXPECT_TRUE(pair->options.wait);
  EXPECT_EQ(pair->options.timeoutSeconds, 90);
  EXPECT_EQ(pair->home, "/s");
  Result<CommandLine> status = ParseCommandLine({"status", "--json"});
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->options.json);
  // "--" ends the options, so "-odd-name" is read as the operand.
  EXPECT_TRUE(ParseCommandLine({"evict", "--", "-odd-name"}).ok());

  // Each case fails for one reason: operand count, an option its command doesn't take, a timeout
  // of zero or not a number, an option without its value, or a value given to a flag.
  const std::vector<std::vector<std::string>> refused = {
      {"pair"},                               // no device
      {"pair", "A", "B"},                     // two
      {"status", "--wait"},                   // another command's option
      {"id", "--json"},
      {"unpair", "ID", "--name", "x"},
      {"pair", "ID", "--timeout", "0"},
      {"pair", "ID", "--timeout", "ten"},
      {"pair", "ID", "--name"},               // no value
      {"status", "--json=yes"},
      {"run", "--verbose"},
      {"sync"},
  };
  for (const auto& args : refused) {
    // Prints the first two words so a failing case can be found.
    EXPECT_FALSE(ParseCommandLine(args).ok()) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

}  // namespace
}  // namespace orvo::sync
