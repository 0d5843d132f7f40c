// A scripted platform for tests: applications and elements with attribute answers,
// live text inputs whose writes show at once, later or never, focus that can move,
// permission that can be withdrawn, a fake clock, and a log of every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace selection_helper::testing {

// How an accepted write shows in a live input.
struct WriteEffect {
  enum class Timing { immediately, afterDelay, afterReads, never };
  Timing timing = Timing::immediately;
  double delaySeconds = 0;                  // afterDelay: seconds on the fake clock
  int reads = 0;                            // afterReads: reads of the element before it shows
  bool valueWritesOnly = false;             // writes of "AXSelectedText" are accepted but ignored
  bool leavesInsertedTextSelected = false;  // else the caret ends after the inserted text
};

struct FakeElement {
  int id = 0;
  std::optional<std::int32_t> ownerPid;
  // Scripted answers; they take precedence over the live input below.
  std::map<std::string, AttributeRead, std::less<>> answers;
  // A live text input: "AXValue", "AXSelectedText" and "AXSelectedTextRange" follow it.
  std::optional<std::u16string> text;
  TextRange selection;
  std::map<std::string, SettableAnswer, std::less<>> settable;
  std::map<std::string, AXCode, std::less<>> writeCodes;  // absent: accepted (0)
  WriteEffect effect;

  // The answer of typeReplacement; absent: not an input a user types into (-25205).
  // When 0, the typed text replaces the range, but only if the input still holds the
  // request's value and selection, as the real keyboard checks (else -25200).
  std::optional<AXCode> typingCode;
  bool typingShows = true;  // false: keystrokes accepted, nothing arrives
  std::vector<TypedReplacement> typed;

  // Every write made to the element, in order: attribute and value.
  std::vector<std::pair<std::string, std::u16string>> writes;

  struct Pending {
    std::u16string text;
    TextRange selection;
    double due = 0;
    int readsLeft = 0;
  };
  std::optional<Pending> pending;
};

class FakePlatform final : public Platform {
 public:
  static constexpr int kSystemWideId = 0;

  FakePlatform();

  // --- scripting ---------------------------------------------------------------
  // A running application and its application element; returns the element's id.
  int addApplication(std::int32_t pid, std::optional<std::u16string> bundleId,
                     std::optional<std::u16string> name);
  // A user-interface element owned by pid; returns its id.
  int addElement(std::optional<std::int32_t> ownerPid);
  // A live text input with the given value and selection, settable both ways.
  int addTextInput(std::int32_t ownerPid, std::u16string value, TextRange selection);
  FakeElement& element(int id);
  // Makes `focusedId` the answer of "AXFocusedUIElement" for the application (and for
  // the system-wide element when `systemWide`).
  void focus(std::int32_t pid, int focusedId, bool systemWide = true);
  void answer(int elementId, std::string_view attribute, AXCode code,
              std::optional<AttributeValue> value = std::nullopt);
  void answer(int elementId, std::string_view attribute, AttributeValue value);
  // Withdraws permission: untrusted, and every element call answers -25211.
  void withdrawPermission();
  Element handle(int id) const;
  static int idOf(const Element& element);

  bool trusted = true;
  bool accessibilityDisabled = false;
  std::optional<std::int32_t> frontmostPid;
  WriteTurnState writeTurn = WriteTurnState::taken;  // the answer of takeWriteTurn
  double now = 0;                  // the fake clock, advanced only by sleepFor
  std::vector<double> sleeps;      // every pause asked for
  std::vector<std::string> calls;  // e.g. "copy 3 AXValue", "set 3 AXSelectedText"
  std::vector<std::string> stdoutWrites;
  // Called after each logged call; lets a test change the world part-way.
  std::function<void(const std::string& call)> afterCall;

  // --- Platform ----------------------------------------------------------------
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

  // Count of logged calls that start with `prefix`.
  int count(std::string_view prefix) const;

 private:
  void log(std::string call);
  void settlePending(FakeElement& element);
  FakeElement* find(const Element& element);

  std::map<int, FakeElement> elements_;
  std::map<std::int32_t, std::pair<RunningApplication, int>> applications_;
  int nextId_ = 1;
};

}  // namespace selection_helper::testing
