// A platform that only records what is written to standard output; every element
// read answers that the interface is disabled.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace selection_helper::fuzzing {

// Every element is nullptr, and every attribute read, settable question and write answers the same
// code -25211. A run that passes the trust check therefore fails at its first accessibility
// access. The frontmost and running-application lookups find nothing.
class RecordingPlatform final : public Platform {
 public:
  // Answers both trust questions, so a fuzzer can drive each command down its untrusted and
  // trusted paths.
  bool trusted = false;
  // Each writeStandardOutput call is kept as its own entry, so the framing check can see the reply
  // and its line feed as two writes.
  std::vector<std::string> writes;

  bool isProcessTrusted() override { return trusted; }
  bool isProcessTrustedWithPrompt() override { return trusted; }
  Element systemWideElement() override { return nullptr; }
  Element applicationElement(std::int32_t) override { return nullptr; }
  AttributeRead copyAttributeValue(const Element&, std::string_view) override {
    return {-25211, std::nullopt};
  }
  SettableAnswer isAttributeSettable(const Element&, std::string_view) override {
    return {-25211, false};
  }
  AXCode setAttributeValue(const Element&, std::string_view, const std::u16string&) override {
    return -25211;
  }
  std::optional<std::int32_t> elementPid(const Element&) override { return std::nullopt; }
  // Compares handles, so any two of this platform's null elements are the same element.
  bool sameElement(const Element& a, const Element& b) override { return a == b; }
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  std::optional<RunningApplication> runningApplication(std::int32_t) override {
    return std::nullopt;
  }
  // Returns at once, so waits between retries cost no fuzzing time.
  void sleepFor(double) override {}
  void writeStandardOutput(std::string_view bytes) override { writes.emplace_back(bytes); }
};

}  // namespace selection_helper::fuzzing
