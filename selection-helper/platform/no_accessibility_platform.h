// The platform of a machine without an accessibility service: the process is never
// trusted and every element read answers that the interface is disabled. The
// selection commands therefore end with "permission_required" at once.
#pragma once

#include "platform/platform.h"

namespace selection_helper {

class NoAccessibilityPlatform final : public Platform {
 public:
  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  Element systemWideElement() override;
  Element applicationElement(std::int32_t pid) override;
  AttributeRead copyAttributeValue(const Element& element, std::string_view attribute) override;
  SettableAnswer isAttributeSettable(const Element& element, std::string_view attribute) override;
  AXCode setAttributeValue(const Element& element, std::string_view attribute,
                           const std::u16string& value) override;
  std::optional<std::int32_t> elementPid(const Element& element) override;
  bool sameElement(const Element& a, const Element& b) override;
  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  void sleepFor(double seconds) override;
  void writeStandardOutput(std::string_view bytes) override;
};

}  // namespace selection_helper
