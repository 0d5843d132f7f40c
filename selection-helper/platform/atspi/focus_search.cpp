#include "platform/atspi/focus_search.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/child_lists.h"
#include "platform/atspi/direct_calls.h"
#include "platform/atspi/level_walk.h"

namespace selection_helper::atspi {
namespace {

// A walk looks at no more nodes than this, and stops after this long: a huge
// document tree must not turn one lookup into minutes of calls.
constexpr int kWalkNodeCap = 3000;
constexpr auto kWalkTimeLimit = std::chrono::milliseconds(2500);

// An object as the helper holds it: its reference, checked when it was read.
using Accessible = ObjectReference;

bool isHeld(const Accessible& object) { return !object.busName.empty() && !object.path.empty(); }

struct States {
  bool read = false;
  bool focused = false;
  bool editable = false;
  bool active = false;
  bool visible = false;
  bool managesDescendants = false;
};

States statesFrom(const StateAnswer& answer) {
  States states;
  if (!answer.read) return states;
  const auto has = [&](AtspiStateType state) { return ((answer.states >> state) & 1u) != 0; };
  states.read = !has(ATSPI_STATE_DEFUNCT);
  states.focused = has(ATSPI_STATE_FOCUSED);
  states.editable = has(ATSPI_STATE_EDITABLE);
  states.active = has(ATSPI_STATE_ACTIVE);
  // GTK 4 marks only its windows SHOWING; its visible widgets are VISIBLE.
  states.visible = has(ATSPI_STATE_SHOWING) || has(ATSPI_STATE_VISIBLE);
  states.managesDescendants = has(ATSPI_STATE_MANAGES_DESCENDANTS);
  return states;
}

// The states of an object, asked on the bus with a deadline: libatspi reads a
// GetState that never answers as an empty set. No answer marks the application.
std::optional<States> statesOf(Application& application, const Accessible& object) {
  if (application.unresponsive) return std::nullopt;
  const StateAnswer answer =
      statesBefore(callsBus(), {object}, roundDeadline())[0];
  if (!answer.answered) {
    application.unresponsive = true;
    return std::nullopt;
  }
  return statesFrom(answer);
}

// A container that manages its descendants is entered only when it holds at most
// this many: a document's visible paragraphs, not a spreadsheet's million cells.
constexpr std::size_t kManagedChildCap = 500;

// The children of an object, read and checked on the bus, none when there are more
// than `cap`; a failed call gives its code.
AXCode childrenOf(Application* application, const Accessible& object, std::vector<Accessible>& children,
                  std::size_t cap = kWalkNodeCap) {
  const bool capped = cap < static_cast<std::size_t>(kWalkNodeCap);
  const ChildList list = childListsBefore(callsBus(), {object}, false,
                                          capped ? cap + 1 : cap, roundDeadline())[0];
  if (!list.answered) {
    application->unresponsive = true;
    return kCannotComplete;
  }
  if (capped && list.children.size() > cap) return kAXSuccess;
  for (const IndexedReference& child : list.children) {
    if (isHeld(child.reference)) children.push_back(child.reference);
  }
  return kAXSuccess;
}

FocusSearch found(Accessible element) { return {kAXSuccess, std::move(element)}; }
FocusSearch failed(AXCode code) { return {code, {}}; }

// Iterative, so a deep tree cannot exhaust the stack. With `intoManaged` the walk
// enters containers that manage their descendants, as long as they hold few.
FocusSearch walkForFocus(Application* application, const Accessible& window,
                         bool editableOnly, bool intoManaged = false) {
  const auto deadline = std::chrono::steady_clock::now() + kWalkTimeLimit;
  std::vector<Accessible> pending{window};
  Accessible firstFocused;  // an editable focused object wins over it, as in the level walk
  int visited = 0;
  while (!pending.empty() && visited < kWalkNodeCap) {
    if (application->unresponsive || std::chrono::steady_clock::now() > deadline) {
      return failed(kCannotComplete);
    }
    Accessible node = std::move(pending.back());
    pending.pop_back();
    ++visited;
    const std::optional<States> read = statesOf(*application, node);
    if (!read) return failed(kCannotComplete);
    const States states = *read;
    if (states.focused && states.editable) return found(std::move(node));
    if (states.focused && !isHeld(firstFocused)) firstFocused = node;
    const bool isWindow = node == window;
    if (!isWindow && (!states.visible || (states.managesDescendants && !intoManaged))) continue;
    std::vector<Accessible> children;
    if (AXCode code = childrenOf(application, node, children,
                                 states.managesDescendants ? kManagedChildCap : kWalkNodeCap);
        code != kAXSuccess) {
      return failed(code);
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back(std::move(*child));
    }
  }
  if (isHeld(firstFocused) && !editableOnly) return found(std::move(firstFocused));
  return failed(kNoValue);
}

// Without Collection: level by level with one wait per level, or, where the
// application lacks GetChildren, object by object.
FocusSearch searchWithoutCollection(Application* application,
                                    const Accessible& window, bool editableOnly) {
  const LevelWalk walk = walkLevelsForFocus(*application, window, kWalkNodeCap,
                                            std::chrono::steady_clock::now() + kWalkTimeLimit, editableOnly);
  switch (walk.outcome) {
    case LevelWalk::Outcome::found: return found(walk.element);
    case LevelWalk::Outcome::notFound: return failed(kNoValue);
    case LevelWalk::Outcome::timedOut: return failed(kCannotComplete);
    case LevelWalk::Outcome::unsupported: break;
  }
  return walkForFocus(application, window, editableOnly);
}

// The match rule "state FOCUSED, anything else": (aiia{ss}iaiiasib), then sort
// order, count and traversal.
bool appendFocusedRule(DBusMessage* message) {
  DBusMessageIter args;
  DBusMessageIter rule;
  DBusMessageIter array;
  dbus_message_iter_init_append(message, &args);
  bool ok = dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule);
  const auto ints = [&](std::vector<dbus_int32_t> values) {
    ok = ok && dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, &array);
    for (dbus_int32_t value : values) ok = ok && dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &value);
    ok = ok && dbus_message_iter_close_container(&rule, &array);
  };
  const auto integer = [&](dbus_int32_t value) {
    ok = ok && dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &value);
  };
  ints({1 << ATSPI_STATE_FOCUSED, 0});
  integer(ATSPI_Collection_MATCH_ALL);
  ok = ok && dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &array) &&
       dbus_message_iter_close_container(&rule, &array);
  integer(ATSPI_Collection_MATCH_NONE);
  ints({0, 0, 0, 0});
  integer(ATSPI_Collection_MATCH_NONE);
  ok = ok && dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array) &&
       dbus_message_iter_close_container(&rule, &array);
  integer(ATSPI_Collection_MATCH_NONE);
  const dbus_bool_t invert = FALSE;
  ok = ok && dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert) &&
       dbus_message_iter_close_container(&args, &rule);
  const dbus_uint32_t sortBy = ATSPI_Collection_SORT_ORDER_CANONICAL;
  const dbus_int32_t count = 1;
  const dbus_bool_t traverse = TRUE;
  return ok && dbus_message_append_args(message, DBUS_TYPE_UINT32, &sortBy, DBUS_TYPE_INT32, &count,
                                        DBUS_TYPE_BOOLEAN, &traverse, DBUS_TYPE_INVALID);
}

// `editableOnly` is for windows that are not active: Qt keeps FOCUSED on its
// current tab there, which is no input.
FocusSearch focusedInWindow(Application* application, const Accessible& window,
                            bool editableOnly) {
  // GetMatches is asked on the bus, so the references it returns are checked before
  // libatspi sees them. It goes out together with the question whether the window
  // offers Collection at all, whose answer decides: one wait for both.
  Message call = methodCall(application->busName, window.path, "org.a11y.atspi.Collection",
                            "GetMatches");
  if (!call || !appendFocusedRule(call.get())) return failed(kFailure);

  std::vector<Message> calls;
  calls.push_back(methodCall(application->busName, window.path, kAccessibleInterface, "GetInterfaces"));
  calls.push_back(std::move(call));
  // The application walks its whole tree for this one answer (GTK 3 with thousands
  // of labels takes over a second), so it gets the time a walk of ours would get.
  const std::vector<Message> replies =
      callAllBefore(callsBus(), calls, std::chrono::steady_clock::now() + kWalkTimeLimit,
                    static_cast<int>(kWalkTimeLimit.count()));
  const std::optional<std::vector<std::string>> interfaces = stringsIn(replies[0]);
  if (!interfaces || std::find(interfaces->begin(), interfaces->end(), "org.a11y.atspi.Collection") ==
                         interfaces->end()) {
    if (!replies[0]) {
      application->unresponsive = true;
      return failed(kCannotComplete);
    }
    return searchWithoutCollection(application, window, editableOnly);
  }
  if (!replies[1]) {
    application->unresponsive = true;
    return failed(kCannotComplete);
  }
  if (!isReturn(replies[1])) return searchWithoutCollection(application, window, editableOnly);
  const std::vector<IndexedReference> matches = referencesIn(replies[1].get(), application->busName, 1);
  if (matches.empty()) return failed(kNoValue);
  Accessible match = matches[0].reference;
  if (!isHeld(match)) return failed(kNoValue);
  if (editableOnly) {
    const std::optional<States> states = statesOf(*application, match);
    if (!states) return failed(kCannotComplete);
    if (!states->editable) return failed(kNoValue);
  }
  return found(std::move(match));
}

// The focused object, or, when that is no input, the focused input inside it.
// LibreOffice marks both its document's panel and, inside a container that
// manages its descendants (which neither Collection nor the walks above enter),
// the paragraph that holds the caret.
FocusSearch focusInWindow(Application* application, const Accessible& window,
                          bool editableOnly = false) {
  FocusSearch search = focusedInWindow(application, window, editableOnly);
  if (search.code != kAXSuccess || application->unresponsive) return search;
  const std::optional<States> states = statesOf(*application, search.element);
  if (!states) return failed(kCannotComplete);
  if (!states->read || states->editable) return search;
  FocusSearch inner = walkForFocus(application, search.element, true, true);
  if (inner.code == kAXSuccess) return inner;
  if (application->unresponsive) return inner;
  return search;
}

struct Window {
  Application* application = nullptr;
  Accessible window;
};

struct WindowState {
  Application* application = nullptr;
  ObjectReference reference;
  States states;
};

// The windows of the applications with their states, asked of all at once: one
// round for the lists (at most kWindowCap each), one for the states. An application
// that does not answer either is marked and left out; `anyTimedOut` tells.
std::vector<WindowState> windowsOfAll(const std::vector<Application*>& applications, bool& anyTimedOut) {
  std::vector<Application*> asked;
  std::vector<ObjectReference> roots;
  for (Application* application : applications) {
    if (application->unresponsive) {
      anyTimedOut = true;
      continue;
    }
    asked.push_back(application);
    roots.push_back(ObjectReference{application->busName, application->rootPath});
  }
  DBusConnection* bus = callsBus();
  // By index, as the toolkits answer it most readily, and with the time of a walk:
  // GTK 4 stays silent for seconds after closing its menu under load.
  const std::vector<ChildList> lists =
      childListsBefore(bus, roots, false, kWindowCap, std::chrono::steady_clock::now() + kWalkTimeLimit, true,
                       static_cast<int>(kWalkTimeLimit.count()));
  std::vector<WindowState> windows;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (!lists[i].answered) {
      asked[i]->unresponsive = true;
      anyTimedOut = true;
      continue;
    }
    for (const IndexedReference& child : lists[i].children) windows.push_back({asked[i], child.reference, {}});
  }
  std::vector<ObjectReference> references;
  for (const WindowState& window : windows) references.push_back(window.reference);
  const std::vector<StateAnswer> answers = statesBefore(bus, references, roundDeadline());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!answers[i].answered) {
      windows[i].application->unresponsive = true;
      anyTimedOut = true;
    }
    windows[i].states = statesFrom(answers[i]);
  }
  std::erase_if(windows, [](const WindowState& window) { return window.application->unresponsive; });
  return windows;
}

// Searches the given applications for the active window; `anyTimedOut` tells
// whether an application did not answer.
std::optional<Window> activeWindowAmong(const std::vector<Application*>& applications, bool& anyTimedOut) {
  for (const WindowState& window : windowsOfAll(applications, anyTimedOut)) {
    if (!window.states.active) continue;
    if (isHeld(window.reference)) return Window{window.application, window.reference};
  }
  return std::nullopt;
}

// As activeWindowAmong, but applications that did not answer in time are asked once
// more when no other one has the active window: the one that has it may only be busy
// (GTK 4 stays silent for seconds after opening its search bar or closing its menu on a
// busy machine). A stopped one still ends in no answer, within the run's bound.
std::optional<Window> activeWindowAmongPatiently(const std::vector<Application*>& applications, bool& anyTimedOut) {
  std::optional<Window> active = activeWindowAmong(applications, anyTimedOut);
  if (active || !anyTimedOut) return active;
  std::vector<Application*> silent;
  for (Application* application : applications) {
    if (!application->unresponsive) continue;
    application->unresponsive = false;
    silent.push_back(application);
  }
  anyTimedOut = false;
  return activeWindowAmong(silent, anyTimedOut);
}

std::vector<Application*> allApplications(ApplicationRegistry& registry) {
  std::vector<Application*> result;
  for (const auto& application : registry.applications()) result.push_back(application.get());
  return result;
}

}  // namespace

FocusSearch focusedAccessibleOnDesktop(ApplicationRegistry& registry) {
  if (!registry.connect()) return failed(kInterfaceDisabled);
  bool anyTimedOut = false;
  std::optional<Window> active = activeWindowAmongPatiently(allApplications(registry), anyTimedOut);
  if (!active) return failed(anyTimedOut ? kCannotComplete : kNoValue);
  return focusInWindow(active->application, active->window);
}

FocusSearch focusedAccessibleOfProcess(ApplicationRegistry& registry, std::int32_t pid, ActiveWindowMemo* memo) {
  if (!registry.connect()) return failed(kInterfaceDisabled);
  std::vector<Application*> owned;
  for (Application* application : allApplications(registry)) {
    if (registry.pidOf(*application) == pid) owned.push_back(application);
  }
  if (owned.empty()) return failed(kInvalidElement);

  if (memo != nullptr && memo->application != nullptr && isHeld(memo->window)) {
    const ActiveWindowMemo recent = std::exchange(*memo, ActiveWindowMemo{});
    const bool fresh = std::chrono::steady_clock::now() - recent.foundAt < std::chrono::milliseconds(30);
    if (fresh && std::find(owned.begin(), owned.end(), recent.application) != owned.end()) {
      return focusInWindow(recent.application, recent.window);
    }
  }
  bool anyTimedOut = false;
  if (std::optional<Window> active = activeWindowAmongPatiently(owned, anyTimedOut)) {
    return focusInWindow(active->application, active->window);
  }
  if (anyTimedOut) return failed(kCannotComplete);
  // No window of it is active (another application has the input focus): a
  // window that still marks an input as focused answers.
  for (const WindowState& window : windowsOfAll(owned, anyTimedOut)) {
    if (!isHeld(window.reference)) continue;
    FocusSearch search = focusInWindow(window.application, window.reference, true);
    if (search.code == kAXSuccess || window.application->unresponsive) return search;
  }
  return failed(kNoValue);
}

Application* applicationWithActiveWindow(ApplicationRegistry& registry, ActiveWindowMemo* memo) {
  if (!registry.connect()) return nullptr;
  bool anyTimedOut = false;
  std::optional<Window> active = activeWindowAmongPatiently(allApplications(registry), anyTimedOut);
  if (!active) return nullptr;
  if (memo != nullptr) *memo = ActiveWindowMemo{active->application, active->window, std::chrono::steady_clock::now()};
  return active->application;
}

}  // namespace selection_helper::atspi
