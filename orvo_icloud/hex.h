// Lowercase hexadecimal text of a digest, high four bits first.
#pragma once

#include <span>
#include <string>

namespace orvo {

inline std::string HexDigits(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace orvo
