/*
 * Implements the Platform interface over the AT-SPI2 accessibility bus. Elements are AtspiElement
 * handles of three kinds (the desktop, one process, or one object reference), and each request
 * becomes calls made through the ApplicationRegistry and the text, identity and focus helpers.
 * Text, identity and editability readings are kept for kReuseFor (30 ms) in recentText_,
 * recentIdentity_ and recentEditable_. Questions asked in quick succession about one element
 * therefore share one state of the input and one round of calls. Process names are cached per pid
 * in applicationNames_ for the whole run, and the session bus's name list is requested early so it
 * arrives while other calls wait.
 */
#include "platform/atspi/atspi_platform.h"

#include <algorithm>
#include <utility>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/desktop_accessibility.h"
#include "platform/atspi/direct_calls.h"
#include "platform/atspi/focus_search.h"
#include "platform/atspi/process_identity.h"
#include "platform/atspi/published_application_id.h"
#include "platform/atspi/text_access.h"
#include "platform/atspi/typed_input.h"
#include "platform/posix_process_io.h"
#include "text.h"

namespace selection_helper::atspi {
namespace {

// Only the field that belongs to the kind is meaningful: pid for an application, object for an
// accessible, and neither for the desktop.
struct AtspiElement final : ElementHandle {
  enum class Kind { desktop, application, accessible };
  Kind kind = Kind::desktop;
  std::int32_t pid = 0;                // application
  ObjectReference object;              // accessible
};

// Gives null for an empty element or one made by another platform; callers turn that into
// kIllegalArgument, false or nothing.
const AtspiElement* asAtspi(const Element& element) {
  return dynamic_cast<const AtspiElement*>(element.get());
}

AttributeRead failure(AXCode code) { return {code, std::nullopt}; }
AttributeRead text(std::u16string value) { return {kAXSuccess, AttributeValue{std::move(value)}}; }

// These three attributes are all answered from one text snapshot; the other attributes of an
// accessible go to the identity strings.
bool isTextAttribute(std::string_view attribute) {
  return attribute == "AXValue" || attribute == "AXSelectedText" || attribute == "AXSelectedTextRange";
}

}  // namespace

// Nothing connects here: the registry only stores the address and the shared bus, and connects on
// the first request that needs it.
AtspiPlatform::AtspiPlatform(PromptAction promptAction, const std::string& busAddress, DBusConnection* session,
                             DBusConnection* bus)
    : promptAction_(promptAction), session_(session), sessionNames_(session), registry_(busAddress, bus) {}

// Trusted means a usable accessibility bus is found; this check never prompts and never changes
// the desktop's settings.
bool AtspiPlatform::isProcessTrusted() { return usableAccessibilityBus().has_value(); }

bool AtspiPlatform::isProcessTrustedWithPrompt() {
  // Only an explicit switchOn platform may turn the desktop's accessibility on; answerOnly behaves
  // exactly like isProcessTrusted.
  if (promptAction_ == PromptAction::switchOn) return switchOnAndFindAccessibilityBus().has_value();
  return usableAccessibilityBus().has_value();
}

// A default AtspiElement has kind desktop, so no field needs setting.
Element AtspiPlatform::systemWideElement() { return std::make_shared<AtspiElement>(); }

Element AtspiPlatform::applicationElement(std::int32_t pid) {
  auto element = std::make_shared<AtspiElement>();
  element->kind = AtspiElement::Kind::application;
  element->pid = pid;
  return element;
}

AttributeRead AtspiPlatform::copyAttributeValue(const Element& element, std::string_view attribute) {
  const AtspiElement* target = asAtspi(element);
  if (target == nullptr) return failure(kIllegalArgument);
  if (!registry_.connect()) return failure(kInterfaceDisabled);

  // Desktop and process elements answer only AXFocusedUIElement, found by searching the whole
  // desktop or one process's applications; activeWindow_ lets the process search reuse what it
  // learned about the active window.
  if (target->kind != AtspiElement::Kind::accessible) {
    if (attribute != "AXFocusedUIElement") return failure(kAttributeUnsupported);
    FocusSearch search = target->kind == AtspiElement::Kind::desktop
                             ? focusedAccessibleOnDesktop(registry_)
                             : focusedAccessibleOfProcess(registry_, target->pid, &activeWindow_);
    if (search.code != kAXSuccess) return failure(search.code);
    auto focused = std::make_shared<AtspiElement>();
    focused->kind = AtspiElement::Kind::accessible;
    focused->object = std::move(search.element);
    return {kAXSuccess, AttributeValue{Element(std::move(focused))}};
  }

  const ObjectReference& object = target->object;
  Application* application = registry_.applicationOf(object);
  // An object whose bus name matches no registered application is treated as gone.
  if (application == nullptr) return failure(kInvalidElement);

  if (isTextAttribute(attribute)) {
    TextSnapshot snapshot;
    if (const AXCode code = textOf(*application, object, snapshot); code != kAXSuccess) return failure(code);
    if (attribute == "AXValue") return text(std::move(snapshot.text));
    // AXValue needs only the text, but both selection attributes fail with kFailure when the
    // application did not report a selection.
    if (!snapshot.selectionKnown) return failure(kFailure);
    if (attribute == "AXSelectedTextRange") {
      // The range is a start and a length: a selection with start 3 and end 7 gives {3, 4}.
      return {kAXSuccess, AttributeValue{TextRange{snapshot.start, snapshot.end - snapshot.start}}};
    }
    // The selected text is cut from the same snapshot with the same offsets, so a range read and a
    // text read within 30 ms describe one selection.
    return text(snapshot.text.substr(static_cast<std::size_t>(snapshot.start),
                                     static_cast<std::size_t>(snapshot.end - snapshot.start)));
  }
  if (attribute == "AXRole" || attribute == "AXTitle" || attribute == "AXDescription" ||
      attribute == "AXIdentifier") {
    // May read the input's text as well, so that a replace which compares these strings and then
    // reads the text pays for one round.
    const IdentityProperties& identity = identityOf(*application, object);
    const auto answer = [](const IdentityProperty& property) {
      return property.code == kAXSuccess ? text(utf8ToUtf16Lossy(property.value)) : failure(property.code);
    };
    if (attribute == "AXRole") return answer(identity.role);
    if (attribute == "AXTitle") return answer(identity.name);
    if (attribute == "AXDescription") return answer(identity.description);
    // Most inputs carry no accessible id, and two inputs of one window would then
    // look alike. The object path tells them apart for as long as they exist.
    if (identity.accessibleId.code == kAXSuccess && !identity.accessibleId.value.empty()) {
      return answer(identity.accessibleId);
    }
    // When the id read failed and the application has since been marked unresponsive, the failure
    // is returned; a failure from an application that still answers falls through to the object
    // path.
    if (identity.accessibleId.code != kAXSuccess && application->unresponsive) {
      return failure(identity.accessibleId.code);
    }
    // With no path there is nothing to identify the element by, so kNoValue.
    if (object.path.empty()) return failure(kNoValue);
    return {kAXSuccess, AttributeValue{utf8ToUtf16Lossy(object.path)}};
  }
  // No AT-SPI counterpart: the subrole never has a value.
  if (attribute == "AXSubrole") return failure(kNoValue);
  return failure(kAttributeUnsupported);
}

SettableAnswer AtspiPlatform::isAttributeSettable(const Element& element, std::string_view attribute) {
  const AtspiElement* target = asAtspi(element);
  if (target == nullptr) return {kIllegalArgument, false};
  // Process and desktop elements are never settable, answered without touching the bus; only
  // AXValue and AXSelectedText of an editable accessible can be.
  if (target->kind != AtspiElement::Kind::accessible) return {kAXSuccess, false};
  if (!registry_.connect()) return {kInterfaceDisabled, false};
  if (attribute != "AXValue" && attribute != "AXSelectedText") return {kAXSuccess, false};
  Application* application = registry_.applicationOf(target->object);
  if (application == nullptr) return {kInvalidElement, false};
  bool editable = false;
  const AXCode code = editableText(*application, target->object, editable);
  return {code, editable};
}

AXCode AtspiPlatform::setAttributeValue(const Element& element, std::string_view attribute,
                                        const std::u16string& value) {
  const AtspiElement* target = asAtspi(element);
  if (target == nullptr) return kIllegalArgument;
  if (target->kind != AtspiElement::Kind::accessible) return kAttributeUnsupported;
  if (!registry_.connect()) return kInterfaceDisabled;
  // The selection the command logic checked a moment ago is the one replaced; the
  // write itself outlasts that reading.
  const std::optional<RecentText> checked = std::exchange(recentText_, std::nullopt);
  // The earlier snapshot counts only for the same bus name and path and when younger than
  // kReuseFor; it is then handed to replaceSelectedText, which otherwise gets null.
  const bool checkedJustNow = checked && checked->busName == target->object.busName &&
                              checked->path == target->object.path &&
                              std::chrono::steady_clock::now() - checked->readAt < kReuseFor;
  Application* application = registry_.applicationOf(target->object);
  if (application == nullptr) return kInvalidElement;
  bool editable = false;
  const AXCode code = editableText(*application, target->object, editable);
  // A write uses the answer once: whatever comes after it asks again.
  recentEditable_.reset();
  if (code != kAXSuccess) return code;
  if (!editable) return kAttributeUnsupported;
  if (attribute == "AXValue") return setWholeText(registry_, *application, target->object, value);
  if (attribute == "AXSelectedText") {
    return replaceSelectedText(registry_, *application, target->object, value,
                               checkedJustNow ? &checked->snapshot : nullptr);
  }
  return kAttributeUnsupported;
}

AXCode AtspiPlatform::typeReplacement(const Element& input, const TypedReplacement& request) {
  const AtspiElement* target = asAtspi(input);
  if (target == nullptr) return kIllegalArgument;
  if (target->kind != AtspiElement::Kind::accessible) return kAttributeUnsupported;
  if (!registry_.connect()) return kInterfaceDisabled;
  // Typing changes the text, so no earlier reading may be reused after it.
  recentText_.reset();
  Application* application = registry_.applicationOf(target->object);
  if (application == nullptr) return kInvalidElement;
  // The typed write works on libatspi's objects; nothing before it needs them. Without
  // libatspi nothing can be typed here, as without a keyboard to type with.
  if (!registry_.useLibatspi()) return kAttributeUnsupported;
  const ObjectRef<AtspiAccessible> object = accessibleFor(target->object);
  if (!object) return kInvalidElement;
  return typeIntoInput(registry_, *application, object.get(), request);
}

AXCode AtspiPlatform::editableText(Application& application, const ObjectReference& object, bool& editable) {
  const auto now = std::chrono::steady_clock::now();
  // The entry is reused for an equal ObjectReference within kReuseFor; a failure code is stored
  // too, so the same failure is returned for 30 ms without asking again.
  if (!recentEditable_ || !(recentEditable_->object == object) || now - recentEditable_->readAt >= kReuseFor) {
    RecentEditable read{object, now, kAXSuccess, false};
    read.code = isEditableText(application, object, read.editable);
    recentEditable_ = read;
  }
  editable = recentEditable_->editable;
  return recentEditable_->code;
}

AXCode AtspiPlatform::textOf(Application& application, const ObjectReference& object, TextSnapshot& snapshot) {
  const auto now = std::chrono::steady_clock::now();
  if (recentText_ && recentText_->busName == application.busName && recentText_->path == object.path &&
      now - recentText_->readAt < kReuseFor) {
    snapshot = recentText_->snapshot;
    return kAXSuccess;
  }
  // Cleared before reading, so a failed read leaves no older text behind to be reused.
  recentText_.reset();
  // The strings that identify the element go along when they are not known yet: one
  // round less, whichever of the two is asked for first.
  const bool identityKnown = identityIsRecent(application, object, now);
  std::vector<Message> identityReplies;
  const AXCode code =
      readTextSnapshot(registry_, application, object, snapshot,
                       identityKnown ? std::vector<Message>() : identityQuestions(application, object),
                       &identityReplies);
  // The identity replies are kept only when all four came back, even if the text read itself
  // failed.
  if (!identityKnown && identityReplies.size() == 4) {
    recentIdentity_ = RecentIdentity{application.busName, object.path, now,
                                     identityFromAnswers(application, object, identityReplies)};
  }
  if (code != kAXSuccess) return code;
  // The time is taken after the read, so the reuse window starts when the answer arrived, not when
  // it was asked.
  recentText_ = RecentText{application.busName, object.path, std::chrono::steady_clock::now(), snapshot};
  return kAXSuccess;
}

bool AtspiPlatform::identityIsRecent(const Application& application, const ObjectReference& object,
                                     std::chrono::steady_clock::time_point now) const {
  return recentIdentity_ && recentIdentity_->busName == application.busName &&
         recentIdentity_->path == object.path && now - recentIdentity_->readAt < kReuseFor;
}

const IdentityProperties& AtspiPlatform::identityOf(Application& application, const ObjectReference& object) {
  // textOf brings the identity strings in the same round. When the text was still cached, no
  // identity was asked, so the second check below then reads them on their own.
  if (!identityIsRecent(application, object, std::chrono::steady_clock::now())) {
    // A replace reads the input's text right after it has compared these strings:
    // both are asked in one round (a failed text read still brings them).
    TextSnapshot unused;
    textOf(application, object, unused);
  }
  const auto now = std::chrono::steady_clock::now();
  if (!identityIsRecent(application, object, now)) {
    recentIdentity_ = RecentIdentity{application.busName, object.path, now,
                                     readIdentityProperties(registry_, application, object)};
  }
  // The reference points into recentIdentity_ and stays valid only until the next identity reading
  // replaces it.
  return recentIdentity_->properties;
}

std::optional<std::int32_t> AtspiPlatform::elementPid(const Element& element) {
  const AtspiElement* target = asAtspi(element);
  if (target == nullptr) return std::nullopt;
  // A process element returns the pid it was made with, without checking that the process still
  // runs; the desktop has none.
  if (target->kind == AtspiElement::Kind::application) return target->pid;
  if (target->kind != AtspiElement::Kind::accessible || !registry_.connect()) return std::nullopt;
  Application* application = registry_.applicationOf(target->object);
  if (application == nullptr) return std::nullopt;
  return registry_.pidOf(*application);
}

bool AtspiPlatform::sameElement(const Element& a, const Element& b) {
  const AtspiElement* first = asAtspi(a);
  const AtspiElement* second = asAtspi(b);
  // Elements of different kinds are never the same, and any two desktop elements always are.
  if (first == nullptr || second == nullptr || first->kind != second->kind) return false;
  if (first->kind == AtspiElement::Kind::desktop) return true;
  if (first->kind == AtspiElement::Kind::application) return first->pid == second->pid;
  // One element is one object path on one bus connection.
  const ObjectReference& x = first->object;
  const ObjectReference& y = second->object;
  // An accessible with an empty bus name or path equals nothing, not even itself.
  if (x.busName.empty() || x.path.empty()) return false;
  return x == y;
}

std::optional<RunningApplication> AtspiPlatform::frontmostApplication() {
  // The application found is named next; the session bus answers meanwhile.
  sessionNames_.ask();
  Application* application = applicationWithActiveWindow(registry_, &activeWindow_);
  if (application == nullptr) return std::nullopt;
  const std::optional<std::int32_t> pid = registry_.pidOf(*application);
  if (!pid) return std::nullopt;
  return runningApplication(*pid);
}

std::optional<RunningApplication> AtspiPlatform::runningApplication(std::int32_t pid) {
  const std::filesystem::path root = "/";
  // Whether the process runs is checked on every call; only the names are cached, and the first
  // result stays cached even when no name was found.
  if (!processIsRunning(root, pid)) return std::nullopt;
  if (auto known = applicationNames_.find(pid); known != applicationNames_.end()) return known->second;
  RunningApplication result;
  result.processIdentifier = pid;
  // The session bus lists its names while the accessibility bus answers for the name.
  sessionNames_.ask();

  if (registry_.connect()) {
    // Every application of the process is asked for its name at once; the first
    // that gives one, in the registry's order, names it.
    // Normally answered with the pings already; asked here only of applications
    // listed without them.
    std::vector<Application*> asked;
    std::vector<Message> calls;
    // asked and calls stay parallel: an application already asked with the pings gets an empty
    // message, so reply i always belongs to asked[i].
    for (const auto& application : registry_.applications()) {
      if (registry_.pidOf(*application) != pid || application->unresponsive) continue;
      asked.push_back(application.get());
      calls.push_back(application->nameAsked ? Message()
                                             : propertyCall(application->busName, application->rootPath,
                                                            kAccessibleInterface, "Name"));
    }
    const bool anyToAsk = std::any_of(calls.begin(), calls.end(), [](const Message& call) { return bool(call); });
    // When every name came with the pings, no round is sent; empty replies of the same length keep
    // the loop's indexing, and each slot then reads its stored nameReply.
    std::vector<Message> replies = anyToAsk ? askTogether(std::move(calls)) : std::vector<Message>(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const Message& reply = asked[i]->nameAsked ? asked[i]->nameReply : replies[i];
      // A failed or empty name is skipped; the first non-empty name in registry order wins.
      if (replyCode(*asked[i], reply) != kAXSuccess) continue;
      const std::string name = stringIn(reply).value_or("");
      if (!name.empty()) {
        result.localizedName = utf8ToUtf16Lossy(name);
        break;
      }
    }
  }
  const std::optional<std::string> executable = executableName(root, pid);
  // The session bus lookup is passed as a function, so publishedApplicationId and
  // sessionNames_.take() run only if bundleIdentifierOf calls it.
  const std::optional<std::string> bundle = bundleIdentifierOf(root, pid, [&] {
    return publishedApplicationId(pid, executable.value_or(""), session_, sessionNames_.take());
  });
  if (bundle) result.bundleIdentifier = utf8ToUtf16Lossy(*bundle);
  // emplace never overwrites, so the first result stored for a pid is kept.
  applicationNames_.emplace(pid, result);
  return result;
}

void AtspiPlatform::sleepFor(double seconds) { sleepAtLeast(seconds); }
void AtspiPlatform::writeStandardOutput(std::string_view bytes) { writeAllToStandardOutput(bytes); }

}  // namespace selection_helper::atspi
