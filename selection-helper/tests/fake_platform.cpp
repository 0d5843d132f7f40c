/*
 * Implements an in-memory accessibility platform for tests: elements live in a map keyed by
 * integer id, handles are FakeHandle objects carrying that id, and every platform entry point
 * appends a line to calls and then runs afterCall. Reads consult, in order, the disabled flag,
 * per-attribute scripted answers, and values derived from an element's text and selection. Writes
 * can be refused by scripted codes or held as a pending change that settles on a later read, after
 * a count of reads or once the fake clock, advanced only by sleepFor, reaches its due time.
 * Typing, write turns, application lookup and standard output are recorded and scripted the same
 * way.
 */
#include "fake_platform.h"

#include <algorithm>
#include <sstream>

namespace selection_helper::testing {
namespace {

// Codes returned while accessibility is disabled, and for any attribute an element has no answer
// for.
constexpr AXCode kDisabled = -25211;
constexpr AXCode kUnsupported = -25205;

// Carries only the element id; a new handle is made on every request, so sameElement compares ids,
// not pointers.
class FakeHandle final : public ElementHandle {
 public:
  explicit FakeHandle(int id) : id(id) {}
  const int id;
};

// Clamps the range to the text so out-of-bounds ranges give a shorter or empty slice: for a
// 5-character text, {3, 10} gives start 3 and end 5 (two characters), and {-2, 4} gives start 0
// and end 2.
std::u16string selectedPart(const std::u16string& text, TextRange range) {
  const auto size = static_cast<std::int64_t>(text.size());
  const std::int64_t start = std::clamp<std::int64_t>(range.location, 0, size);
  const std::int64_t end = std::clamp<std::int64_t>(range.location + range.length, start, size);
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

// The system-wide element exists from construction so it can be scripted before any application is
// added.
FakePlatform::FakePlatform() { elements_[kSystemWideId].id = kSystemWideId; }

int FakePlatform::addApplication(std::int32_t pid, std::optional<std::u16string> bundleId,
                                 std::optional<std::u16string> name) {
  const int id = addElement(pid);
  // Maps the pid to both the application description and its element id; adding the same pid again
  // replaces the entry, while the earlier element stays in the map.
  applications_[pid] = {RunningApplication{std::move(bundleId), std::move(name), pid}, id};
  return id;
}

int FakePlatform::addElement(std::optional<std::int32_t> ownerPid) {
  const int id = nextId_++;
  FakeElement& created = elements_[id];
  created.id = id;
  created.ownerPid = ownerPid;
  return id;
}

int FakePlatform::addTextInput(std::int32_t ownerPid, std::u16string value, TextRange selection) {
  const int id = addElement(ownerPid);
  FakeElement& input = element(id);
  input.text = std::move(value);
  input.selection = selection;
  // Both text attributes start out settable with a zero code.
  input.settable["AXValue"] = {0, true};
  input.settable["AXSelectedText"] = {0, true};
  return id;
}

FakeElement& FakePlatform::element(int id) { return elements_.at(id); }

void FakePlatform::focus(std::int32_t pid, int focusedId, bool systemWide) {
  // Uses at, so focusing within an unregistered pid throws; answer replaces any earlier scripted
  // focus.
  answer(applications_.at(pid).second, "AXFocusedUIElement", handle(focusedId));
  if (systemWide) answer(kSystemWideId, "AXFocusedUIElement", handle(focusedId));
}

void FakePlatform::answer(int elementId, std::string_view attribute, AXCode code,
                          std::optional<AttributeValue> value) {
  element(elementId).answers.insert_or_assign(std::string(attribute),
                                              AttributeRead{code, std::move(value)});
}

void FakePlatform::answer(int elementId, std::string_view attribute, AttributeValue value) {
  answer(elementId, attribute, 0, std::move(value));
}

// Clears trust and also makes every read, settability check, write and typing attempt report the
// disabled code.
void FakePlatform::withdrawPermission() {
  trusted = false;
  accessibilityDisabled = true;
}

Element FakePlatform::handle(int id) const { return std::make_shared<FakeHandle>(id); }

int FakePlatform::idOf(const Element& element) {
  // Handles not made by this fake map to -1, which find treats as an unknown element.
  const auto* fake = dynamic_cast<const FakeHandle*>(element.get());
  return fake ? fake->id : -1;
}

FakeElement* FakePlatform::find(const Element& element) {
  const auto found = elements_.find(idOf(element));
  return found == elements_.end() ? nullptr : &found->second;
}

void FakePlatform::log(std::string call) {
  calls.push_back(call);
  // The hook sees each call only after it is recorded, so a hook that throws still leaves the call
  // in the log.
  if (afterCall) afterCall(calls.back());
}

int FakePlatform::count(std::string_view prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.starts_with(prefix);
  }));
}

bool FakePlatform::isProcessTrusted() {
  // The flag is read before logging, so a hook that changes trusted takes effect from the next
  // query only.
  const bool answer = trusted;
  log("trusted");
  return answer;
}

bool FakePlatform::isProcessTrustedWithPrompt() {
  const bool answer = trusted;
  log("trusted-prompt");
  return answer;
}

Element FakePlatform::systemWideElement() {
  log("system-wide");
  return handle(kSystemWideId);
}

Element FakePlatform::applicationElement(std::int32_t pid) {
  log("application " + std::to_string(pid));
  const auto found = applications_.find(pid);
  if (found != applications_.end()) return handle(found->second.second);
  // No such process: an element whose every read fails, as a dead process's would.
  const int id = addElement(pid);
  answer(id, "AXFocusedUIElement", -25204);
  return handle(id);
}

void FakePlatform::settlePending(FakeElement& target) {
  if (!target.pending) return;
  // With afterReads, readsLeft is compared before it is decremented, so reads = 2 applies the
  // change on the third read; otherwise the change waits until the fake clock reaches its due
  // time.
  const bool due = target.effect.timing == WriteEffect::Timing::afterReads
                       ? target.pending->readsLeft-- <= 0
                       : now >= target.pending->due;
  if (!due) return;
  target.text = std::move(target.pending->text);
  target.selection = target.pending->selection;
  target.pending.reset();
}

AttributeRead FakePlatform::copyAttributeValue(const Element& element, std::string_view attribute) {
  FakeElement* target = find(element);
  AttributeRead read{kUnsupported, std::nullopt};
  if (accessibilityDisabled) {
    read = {kDisabled, std::nullopt};
  } else if (target != nullptr) {
    // Settling happens only on reads, so a pending write never becomes visible through settability
    // checks or further writes.
    settlePending(*target);
    // A scripted answer overrides the derived values; an element without text answers only what is
    // scripted, and otherwise gets the unsupported code.
    if (const auto scripted = target->answers.find(attribute); scripted != target->answers.end()) {
      read = scripted->second;
    } else if (target->text) {
      if (attribute == "AXValue") read = {0, *target->text};
      if (attribute == "AXSelectedText") read = {0, selectedPart(*target->text, target->selection)};
      if (attribute == "AXSelectedTextRange") read = {0, target->selection};
    }
  }
  // The read is computed before logging, so afterCall cannot change this result.
  log("copy " + std::to_string(idOf(element)) + " " + std::string(attribute));
  return read;
}

SettableAnswer FakePlatform::isAttributeSettable(const Element& element,
                                                 std::string_view attribute) {
  FakeElement* target = find(element);
  SettableAnswer answer{kUnsupported, false};
  if (accessibilityDisabled) {
    answer = {kDisabled, false};
  } else if (target != nullptr) {
    if (const auto found = target->settable.find(attribute); found != target->settable.end()) {
      answer = found->second;
    }
  }
  log("settable " + std::to_string(idOf(element)) + " " + std::string(attribute));
  return answer;
}

AXCode FakePlatform::setAttributeValue(const Element& element, std::string_view attribute,
                                       const std::u16string& value) {
  FakeElement* target = find(element);
  AXCode code = kUnsupported;
  if (accessibilityDisabled) {
    code = kDisabled;
  } else if (target != nullptr) {
    const auto scripted = target->writeCodes.find(attribute);
    // A scripted nonzero write code refuses the write without recording it or touching the
    // element.
    code = scripted == target->writeCodes.end() ? 0 : scripted->second;
    if (code == 0) {
      target->writes.emplace_back(std::string(attribute), value);
      const WriteEffect& effect = target->effect;
      // An accepted write is recorded in writes even when it has no visible effect.
      const bool ignored = effect.timing == WriteEffect::Timing::never ||
                           (effect.valueWritesOnly && attribute == "AXSelectedText") ||
                           !target->text;
      if (!ignored) {
        FakeElement::Pending change;
        // An AXValue write replaces the whole text and keeps the old selection.
        if (attribute == "AXValue") {
          change.text = value;
          change.selection = target->selection;
        } else if (attribute == "AXSelectedText") {
          const std::u16string& old = *target->text;
          const auto start = static_cast<std::size_t>(
              std::clamp<std::int64_t>(target->selection.location, 0, old.size()));
          const std::size_t removed = selectedPart(old, target->selection).size();
          // Splices the value over the selected slice: with "hello world", selection {6, 5} and
          // value "there", start is 6 and five characters are removed, giving "hello there" with
          // selection {6, 5} if the inserted text stays selected, or a caret at {11, 0} otherwise.
          change.text = old.substr(0, start) + value + old.substr(start + removed);
          const auto inserted = static_cast<std::int64_t>(value.size());
          change.selection = effect.leavesInsertedTextSelected
                                 ? TextRange{static_cast<std::int64_t>(start), inserted}
                                 : TextRange{static_cast<std::int64_t>(start) + inserted, 0};
        }
        change.due = now + effect.delaySeconds;
        change.readsLeft = effect.reads;
        // A newer write replaces any change still pending, discarding it.
        target->pending = std::move(change);
        // Immediate writes apply at once and leave nothing pending.
        if (effect.timing == WriteEffect::Timing::immediately) {
          target->text = std::move(target->pending->text);
          target->selection = target->pending->selection;
          target->pending.reset();
        }
      }
    }
  }
  log("set " + std::to_string(idOf(element)) + " " + std::string(attribute));
  return code;
}

AXCode FakePlatform::typeReplacement(const Element& input, const TypedReplacement& request) {
  FakeElement* target = find(input);
  // Logged before any check, so even refused typing attempts appear in calls.
  log("type " + std::to_string(idOf(input)));
  if (accessibilityDisabled) return kDisabled;
  if (target == nullptr || !target->typingCode) return kUnsupported;
  if (*target->typingCode != 0) return *target->typingCode;
  // Typing goes ahead only if the element still holds exactly the expected text and selection.
  if (!target->text || *target->text != request.value || !(target->selection == request.range)) {
    return -25200;
  }
  target->typed.push_back(request);
  // Without typingShows the request is recorded but the text and selection stay as they were.
  if (target->typingShows) {
    const auto start = static_cast<std::size_t>(request.range.location);
    target->text = target->text->substr(0, start) + request.replacement +
                   target->text->substr(start + static_cast<std::size_t>(request.range.length));
    // The caret collapses right after the inserted text.
    target->selection = {request.range.location + static_cast<std::int64_t>(request.replacement.size()), 0};
  }
  return 0;
}

WriteTurnState FakePlatform::takeWriteTurn() {
  log("turn");
  return writeTurn;
}

std::optional<std::int32_t> FakePlatform::elementPid(const Element& element) {
  FakeElement* target = find(element);
  log("pid " + std::to_string(idOf(element)));
  // An unknown element reports no owner, the same as an element created without one.
  return target ? target->ownerPid : std::nullopt;
}

bool FakePlatform::sameElement(const Element& a, const Element& b) {
  log("same " + std::to_string(idOf(a)) + " " + std::to_string(idOf(b)));
  return idOf(a) == idOf(b);
}

std::optional<RunningApplication> FakePlatform::frontmostApplication() {
  log("frontmost");
  if (!frontmostPid) return std::nullopt;
  const auto found = applications_.find(*frontmostPid);
  // A frontmost pid with no registered application also yields nullopt.
  if (found == applications_.end()) return std::nullopt;
  return found->second.first;
}

std::optional<RunningApplication> FakePlatform::runningApplication(std::int32_t pid) {
  log("running " + std::to_string(pid));
  const auto found = applications_.find(pid);
  if (found == applications_.end()) return std::nullopt;
  return found->second.first;
}

void FakePlatform::sleepFor(double seconds) {
  sleeps.push_back(seconds);
  // Sleeping only advances the fake clock, which is what brings time-based pending writes due.
  now += seconds;
  std::ostringstream text;
  text << "sleep " << seconds;
  log(text.str());
}

void FakePlatform::writeStandardOutput(std::string_view bytes) {
  // Each write is kept as a separate piece so tests can count writes as well as join them.
  stdoutWrites.emplace_back(bytes);
  log("stdout");
}

}  // namespace selection_helper::testing
