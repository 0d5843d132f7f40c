// The program's platform on Linux. Permission questions are answered here with
// one short D-Bus exchange; everything about elements goes to the AT-SPI2 module,
// loaded on first use. Without the module (or without a desktop) the answers are
// those of a machine with accessibility switched off.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/atspi/desktop_accessibility.h"
#include "platform/no_accessibility_platform.h"
#include "platform/platform.h"
#include "platform/write_turn.h"

namespace selection_helper {

class LinuxDesktopPlatform final : public Platform {
 public:
  explicit LinuxDesktopPlatform(bool promptSwitchesOn);
  ~LinuxDesktopPlatform() override;

  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  Element systemWideElement() override;
  Element applicationElement(std::int32_t pid) override;
  AttributeRead copyAttributeValue(const Element& element, std::string_view attribute) override;
  SettableAnswer isAttributeSettable(const Element& element, std::string_view attribute) override;
  AXCode setAttributeValue(const Element& element, std::string_view attribute,
                           const std::u16string& value) override;
  AXCode typeReplacement(const Element& input, const TypedReplacement& request) override;
  WriteTurnState takeWriteTurn() override;
  std::optional<std::int32_t> elementPid(const Element& element) override;
  bool sameElement(const Element& a, const Element& b) override;
  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  void sleepFor(double seconds) override;
  void writeStandardOutput(std::string_view bytes) override;

 private:
  Platform& elements();
  bool findBus(bool switchOn);

  bool promptSwitchesOn_;
  // What the permission check found, its connections kept open for the module to
  // go on with rather than connecting again.
  std::optional<atspi::AccessibilityBus> bus_;
  bool loadTried_ = false;
  void* module_ = nullptr;
  std::unique_ptr<Platform> loaded_;
  NoAccessibilityPlatform unavailable_;
  WriteTurn writeTurn_;
};

}  // namespace selection_helper
