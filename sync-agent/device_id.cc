/*
 * Turns a device id as typed into Syncthing's canonical form, or says why it cannot be one.
 * CanonicalDeviceId drops separators, maps typed characters onto the alphabet and insists on
 * exactly 56 of them. It then checks each run of 14: the last character must equal CheckCharacter
 * over the 13 before it. Only then does it regroup the characters in sevens.
 */
#include "device_id.h"

namespace orvo::sync {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kGroup = 13;  // characters covered by one check character

int Codepoint(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return 26 + (c - '2');
  return -1;
}

// Luhn mod 32 over `group`, weighting from the first character as Syncthing does.
char CheckCharacter(const std::string& group) {
  int factor = 1;
  int sum = 0;
  for (char c : group) {
    int addend = factor * Codepoint(c);
    factor = factor == 2 ? 1 : 2;
    // Codepoint is at most 31, so an addend is at most 62, and this folds it into a digit sum: 2 *
    // 20 = 40 adds 40 / 32 + 40 % 32 = 1 + 8 = 9.
    sum += addend / 32 + addend % 32;
  }
  return kAlphabet[(32 - sum % 32) % 32];
}

}  // namespace

Result<std::string> CanonicalDeviceId(const std::string& text) {
  std::string plain;
  for (char c : text) {
    if (c == '-' || c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '0') c = 'O';
    if (c == '1') c = 'I';
    if (c == '8') c = 'B';
    if (Codepoint(c) < 0) return Failure{"\"" + text + "\" is not a device id: it holds a character that is not in one"};
    plain.push_back(c);
  }
  // 4 * (13 + 1) = 56: four runs of 13 characters, each followed by its check character.
  if (plain.size() != 4 * (kGroup + 1)) {
    return Failure{"\"" + text + "\" is not a device id: one has 56 letters and digits (8 groups of 7), this has " +
                   std::to_string(plain.size())};
  }
  for (size_t at = 0; at < plain.size(); at += kGroup + 1) {
    if (CheckCharacter(plain.substr(at, kGroup)) != plain[at + kGroup]) {
      return Failure{"\"" + text + "\" is not a device id: a character is mistyped (its check digits do not match)"};
    }
  }
  std::string canonical;
  // The groups of 7 only shape the output; each run of 14 that was checked spans two of them.
  for (size_t at = 0; at < plain.size(); at += 7) canonical += (at ? "-" : "") + plain.substr(at, 7);
  return canonical;
}

}  // namespace orvo::sync
