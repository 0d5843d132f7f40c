// The platform of a Linux desktop: the AT-SPI2 accessibility bus through libatspi,
// and the proc file system for what the system knows about processes.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/atspi/application_registry.h"
#include "platform/atspi/focus_search.h"
#include "platform/atspi/identity_properties.h"
#include "platform/atspi/published_application_id.h"
#include "platform/atspi/text_access.h"
#include "platform/platform.h"

namespace selection_helper::atspi {

class AtspiPlatform final : public Platform {
 public:
  // What asking for permission with a prompt does. Only an explicit request
  // from the user switches the desktop's accessibility on; every other check
  // leaves the desktop's settings alone.
  enum class PromptAction { answerOnly, switchOn };

  // `busAddress`: the accessibility bus when already known, else empty.
  // `session` and `bus`: connections to the session bus and to that accessibility
  // bus the caller keeps open while the platform lives, or null.
  AtspiPlatform(PromptAction promptAction, const std::string& busAddress, DBusConnection* session = nullptr,
                DBusConnection* bus = nullptr);

  bool isProcessTrusted() override;
  bool isProcessTrustedWithPrompt() override;
  Element systemWideElement() override;
  Element applicationElement(std::int32_t pid) override;
  AttributeRead copyAttributeValue(const Element& element, std::string_view attribute) override;
  SettableAnswer isAttributeSettable(const Element& element, std::string_view attribute) override;
  AXCode setAttributeValue(const Element& element, std::string_view attribute,
                           const std::u16string& value) override;
  AXCode typeReplacement(const Element& input, const TypedReplacement& request) override;
  std::optional<std::int32_t> elementPid(const Element& element) override;
  bool sameElement(const Element& a, const Element& b) override;
  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
  void sleepFor(double seconds) override;
  void writeStandardOutput(std::string_view bytes) override;

 private:
  PromptAction promptAction_;
  DBusConnection* session_;
  // Asked when a run first needs an application's names, answered meanwhile.
  SessionNameList sessionNames_;
  ApplicationRegistry registry_;
  // What a process is called does not change during a run; whether it still
  // runs is asked every time.
  std::map<std::int32_t, RunningApplication> applicationNames_;
  // The last text read, reused by reads of the same element that follow at once
  // (the selected text, then its range), so both come from one state of the
  // input. Any write, and any pause of the logic, outlasts it.
  struct RecentText {
    std::string busName;
    std::string path;
    std::chrono::steady_clock::time_point readAt;
    TextSnapshot snapshot;
  };
  std::optional<RecentText> recentText_;
  // How long a reading of an element counts as the present one.
  static constexpr auto kReuseFor = std::chrono::milliseconds(30);
  AXCode textOf(Application& application, const ObjectReference& object, TextSnapshot& snapshot);
  // The same for the strings that identify an element, asked together when the
  // first of them is read.
  struct RecentIdentity {
    std::string busName;
    std::string path;
    std::chrono::steady_clock::time_point readAt;
    IdentityProperties properties;
  };
  std::optional<RecentIdentity> recentIdentity_;
  // Whether an element offers EditableText and is EDITABLE, asked once for the
  // questions a write asks together (both attributes' settability, then the write
  // itself) rather than once each.
  struct RecentEditable {
    ObjectReference object;
    std::chrono::steady_clock::time_point readAt;
    AXCode code = kAXSuccess;
    bool editable = false;
  };
  std::optional<RecentEditable> recentEditable_;
  AXCode editableText(Application& application, const ObjectReference& object, bool& editable);
  ActiveWindowMemo activeWindow_;
  const IdentityProperties& identityOf(Application& application, const ObjectReference& object);
  bool identityIsRecent(const Application& application, const ObjectReference& object,
                        std::chrono::steady_clock::time_point now) const;
};

}  // namespace selection_helper::atspi
