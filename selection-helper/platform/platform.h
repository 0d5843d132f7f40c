// The operations the helper needs from the desktop's accessibility interface and
// workspace services. The command logic reaches the system only through this
// interface, so it can run against a scripted platform in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace selection_helper {

// Platform status codes; 0 is success. Their names are given by describeAXError
// (accessibility_access.h).
using AXCode = std::int32_t;
inline constexpr AXCode kAXSuccess = 0;
// The element does not offer what was asked of it (an attribute, a way of writing).
inline constexpr AXCode kAttributeUnsupported = -25205;

// Opaque handle to a user-interface element, an application or the system-wide
// element. Only the platform that issued a handle looks inside it.
class ElementHandle {
 public:
  virtual ~ElementHandle() = default;
};
using Element = std::shared_ptr<const ElementHandle>;

// A range value: location and length in UTF-16 code units.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Any value that is neither a string, a range nor an element (a number, a list...).
struct OtherValue {
  friend bool operator==(const OtherValue&, const OtherValue&) = default;
};

using AttributeValue = std::variant<std::u16string, TextRange, Element, OtherValue>;

// Result of reading an attribute: a code and, possibly, a value (a success may
// still come without one).
struct AttributeRead {
  AXCode code = kAXSuccess;
  std::optional<AttributeValue> value;
};

// Result of asking whether an attribute can be written; `settable` means
// something only when `code` is 0.
struct SettableAnswer {
  AXCode code = kAXSuccess;
  bool settable = false;
};

// What the typed write needs to know: the input's whole text as last read, the
// range of it to replace (UTF-16 code units) and the text that takes its place.
struct TypedReplacement {
  std::u16string value;
  TextRange range;
  std::u16string replacement;
};

// Whether a run may write into an input now.
enum class WriteTurnState {
  taken,        // no other run of the session is writing; this run holds the turn until it ends
  busy,         // another run kept writing until this run could wait no longer
  noSafePlace,  // nowhere safe to keep the turn: nothing may be written
};

struct RunningApplication {
  std::optional<std::u16string> bundleIdentifier;
  std::optional<std::u16string> localizedName;
  std::int32_t processIdentifier = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Whether the process holds accessibility permission; never prompts.
  virtual bool isProcessTrusted() = 0;
  // The same answer; the system may show its permission prompt. Returns at once.
  virtual bool isProcessTrustedWithPrompt() = 0;

  virtual Element systemWideElement() = 0;
  // Never fails; whether such a process runs shows only when the element is read.
  virtual Element applicationElement(std::int32_t pid) = 0;

  virtual AttributeRead copyAttributeValue(const Element& element, std::string_view attribute) = 0;
  virtual SettableAnswer isAttributeSettable(const Element& element,
                                             std::string_view attribute) = 0;
  // 0 means the application accepted the write, not that it is visible yet.
  virtual AXCode setAttributeValue(const Element& element, std::string_view attribute,
                                   const std::u16string& value) = 0;

  // Types `request.replacement` over `request.range` of the input with simulated
  // keystrokes, after making sure the input still holds `request.value`, that range is
  // its selection and its window has the keyboard focus. 0 means every keystroke
  // showed in the input. -25205 (attributeUnsupported): the input is not one a user
  // types into, or no way of sending keystrokes exists here; nothing was sent.
  virtual AXCode typeReplacement(const Element& input, const TypedReplacement& request) {
    (void)input;
    (void)request;
    return kAttributeUnsupported;
  }

  // Waits, bounded, until no other run of the desktop session is writing, then keeps
  // the turn for the rest of the run. A run checks the input only after this.
  virtual WriteTurnState takeWriteTurn() { return WriteTurnState::taken; }

  // The process that owns the element, or nothing when the platform cannot tell.
  virtual std::optional<std::int32_t> elementPid(const Element& element) = 0;
  // Whether two handles denote the same user-interface element.
  virtual bool sameElement(const Element& a, const Element& b) = 0;

  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  virtual std::optional<RunningApplication> runningApplication(std::int32_t pid) = 0;

  // Pauses the calling thread for at least that many seconds.
  virtual void sleepFor(double seconds) = 0;
  // One direct, unbuffered write of the bytes to standard output.
  virtual void writeStandardOutput(std::string_view bytes) = 0;
};

}  // namespace selection_helper
