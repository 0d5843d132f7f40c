/*
 * Checks how command-line words become an option map and how single options are read back from it.
 * parse wraps parseArguments so each case table can pass a brace list. The tests fix the pairing
 * rules, the message reported for the first malformed pair, the strict 64-bit integer grammar, and
 * the UTF-8 to UTF-16 conversion. That conversion treats bad bytes differently for required
 * strings and for optional identity values.
 */
#include "replace_arguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace selection_helper {
namespace {

using testing::errorOf;

// Taking the vector by value lets the brace lists in the case tables bind to it directly.
Result<ArgumentMap> parse(std::vector<std::string> arguments) { return parseArguments(arguments); }

TEST(ParseArguments, BuildsTheMapFromOptionValuePairs) {
  struct Case {
    std::vector<std::string> arguments;
    ArgumentMap expected;
  };
  // Words are taken strictly two at a time. A word after a key is its value even if it starts with
  // dashes, a repeated key overwrites the earlier value, and keys are kept verbatim, with case and
  // "=" included.
  const Case cases[] = {
      {{}, {}},
      {{"--pid", "12", "--pid", "34"}, {{"--pid", "34"}}},           // last one wins
      {{"--pid", "--bundle-id"}, {{"--pid", "--bundle-id"}}},        // value taken as is
      {{"--", "x", "--title", ""}, {{"--", "x"}, {"--title", ""}}},  // "--" alone is a key
      {{"--pid=42", "7"}, {{"--pid=42", "7"}}},                      // never split at "="
      {{"--replacement-text", "--x", "--Pid", " 1 "},
       {{"--replacement-text", "--x"}, {"--Pid", " 1 "}}},
  };
  for (const Case& c : cases) {
    Result<ArgumentMap> map = parse(c.arguments);
    // ASSERT ends the test at the first failing case and prints the parser's message instead of
    // comparing an empty map.
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_EQ(*map, c.expected);
  }
}

TEST(ParseArguments, StopsAtTheFirstMalformedPair) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // A key must begin with two dashes, so a single dash, a bare word or an empty word is rejected.
  // A key in last position gets the missing-value message. Only the first problem is reported:
  // with "--a 1 b --c", "b" is named and "--c" is never reached.
  const Case cases[] = {
      {{"--pid", "42", "stray"}, "Unexpected argument: stray"},
      {{"--pid", "42", "--title"}, "Missing value for --title"},
      {{"-x"}, "Unexpected argument: -x"},
      {{"pid", "42"}, "Unexpected argument: pid"},
      {{""}, "Unexpected argument: "},
      {{"--a", "1", "b", "--c"}, "Unexpected argument: b"},
      {{"--"}, "Missing value for --"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(parse(c.arguments)), HelperError::invalidArguments(c.message));
  }
}

TEST(IntegerArgument, AcceptsOnlySignedDecimalDigitsIn64Bits) {
  struct Case {
    std::string value;
    std::optional<std::int64_t> expected;
  };
  // Only an optional sign followed by one or more ASCII digits is accepted, and leading zeros are
  // allowed. The bounds are exactly INT64_MIN to INT64_MAX, so one past either end fails, as do
  // blanks, decimal points, hex, separators and doubled signs.
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"-1", -1},
      {"-000", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"42.0", std::nullopt},
      {"0x2A", std::nullopt},
      {"1_000", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-4", std::nullopt},
      {"--4", std::nullopt},
      {"\xD9\xA4", std::nullopt},  // an Arabic-Indic digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Result<std::int64_t> number =
        integerArgument({{"--range-location", c.value}}, "--range-location");
    if (c.expected) {
      ASSERT_TRUE(number);
      EXPECT_EQ(*number, *c.expected);
    } else {
      // Every unparsable value gets the same message as an absent key, so a caller cannot tell a
      // bad number from a missing one.
      EXPECT_EQ(errorOf(number),
                HelperError::invalidArguments("Missing integer argument: --range-location"));
    }
  }
  // An empty map takes the same missing path, and the message names the requested key.
  EXPECT_EQ(errorOf(integerArgument({}, "--pid")),
            HelperError::invalidArguments("Missing integer argument: --pid"));
}

TEST(TextArguments, KeepValuesAsGivenAndTreatEmptyIdentityAsAbsent) {
  const ArgumentMap map{{"--bundle-id", ""},
                        {"--replacement-text", " caf\xC3\xA9 "},
                        {"--title", ""},
                        {"--role", " "},
                        {"--subrole", "bad \xFF"}};
  // Values are converted from UTF-8 unchanged, blanks included, and an empty value still counts as
  // present for a required string.
  EXPECT_EQ(*stringArgument(map, "--bundle-id"), u"");
  EXPECT_EQ(*stringArgument(map, "--replacement-text"), u" caf\u00E9 ");
  EXPECT_EQ(errorOf(stringArgument(map, "--missing")),
            HelperError::invalidArguments("Missing string argument: --missing"));
  // A value with an invalid UTF-8 byte fails a required read with the same message as a missing
  // key.
  EXPECT_EQ(errorOf(stringArgument(map, "--subrole")),
            HelperError::invalidArguments("Missing string argument: --subrole"));

  // For identity values, an empty string is treated like an absent key, but a single blank is
  // kept.
  EXPECT_EQ(optionalIdentityArgument(map, "--title"), std::nullopt);
  EXPECT_EQ(optionalIdentityArgument(map, "--description"), std::nullopt);
  EXPECT_EQ(optionalIdentityArgument(map, "--role"), u" ");
  // The optional identity reader does not fail on the invalid byte; it replaces it with U+FFFD.
  EXPECT_EQ(optionalIdentityArgument(map, "--subrole"), u"bad \uFFFD");
}

}  // namespace
}  // namespace selection_helper
