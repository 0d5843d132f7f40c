#include "platform/atspi/focus_search.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/atspi/call_failure.h"
#include "platform/atspi/level_walk.h"

namespace selection_helper::atspi {
namespace {

// A walk looks at no more nodes than this, and stops after this long: a huge
// document tree must not turn one lookup into minutes of calls.
constexpr int kWalkNodeCap = 3000;
constexpr auto kWalkTimeLimit = std::chrono::milliseconds(2500);

using Accessible = ObjectRef<AtspiAccessible>;

struct States {
  bool read = false;
  bool focused = false;
  bool editable = false;
  bool active = false;
  bool visible = false;
  bool managesDescendants = false;
};

// Without a running main loop libatspi reads states afresh on every call (its
// cache is trusted only while events keep it current), in one call per object.
States statesOf(AtspiAccessible* object) {
  States states;
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  if (set == nullptr) return states;
  const auto has = [set](AtspiStateType state) { return (set->states & (gint64{1} << state)) != 0; };
  // libatspi answers a failed read with a set holding only DEFUNCT.
  states.read = !has(ATSPI_STATE_DEFUNCT);
  states.focused = has(ATSPI_STATE_FOCUSED);
  states.editable = has(ATSPI_STATE_EDITABLE);
  states.active = has(ATSPI_STATE_ACTIVE);
  // GTK 4 marks only its windows SHOWING; its visible widgets are VISIBLE.
  states.visible = has(ATSPI_STATE_SHOWING) || has(ATSPI_STATE_VISIBLE);
  states.managesDescendants = has(ATSPI_STATE_MANAGES_DESCENDANTS);
  g_object_unref(set);
  return states;
}

// A container that manages its descendants is entered only when it holds at most
// this many: a document's visible paragraphs, not a spreadsheet's million cells.
constexpr gint kManagedChildCap = 500;

// The children of an object, none when there are more than `cap`; a failed call
// gives its code.
AXCode childrenOf(ApplicationRegistry& registry, Application* application, AtspiAccessible* object,
                  std::vector<Accessible>& children, gint cap = G_MAXINT) {
  CallError error;
  const gint count = atspi_accessible_get_child_count(object, error.out());
  if (error.failed()) return registry.failureCode(application, error);
  if (count > cap) return kAXSuccess;
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(object, i, error.out()));
    if (error.failed()) return registry.failureCode(application, error);
    if (child) children.push_back(std::move(child));
  }
  return kAXSuccess;
}

FocusSearch found(Accessible element) { return {kAXSuccess, std::move(element)}; }
FocusSearch failed(AXCode code) { return {code, {}}; }

// Iterative, so a deep tree cannot exhaust the stack. With `intoManaged` the walk
// enters containers that manage their descendants, as long as they hold few.
FocusSearch walkForFocus(ApplicationRegistry& registry, Application* application, const Accessible& window,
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
    const States states = statesOf(node.get());
    if (states.focused && states.editable) return found(std::move(node));
    if (states.focused && !firstFocused) firstFocused = node;
    const bool isWindow = node.get() == window.get();
    if (!isWindow && (!states.visible || (states.managesDescendants && !intoManaged))) continue;
    std::vector<Accessible> children;
    if (AXCode code = childrenOf(registry, application, node.get(), children,
                                 states.managesDescendants ? kManagedChildCap : G_MAXINT);
        code != kAXSuccess) {
      if (application->unresponsive) return failed(code);
      continue;  // a child that went away meanwhile hides nothing else
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      pending.push_back(std::move(*child));
    }
  }
  if (firstFocused && !editableOnly) return found(std::move(firstFocused));
  return failed(kNoValue);
}

// Without Collection: level by level with one wait per level, or, where the
// application lacks GetChildren, object by object.
FocusSearch searchWithoutCollection(ApplicationRegistry& registry, Application* application,
                                    const Accessible& window, bool editableOnly) {
  const LevelWalk walk = walkLevelsForFocus(*application, window.get(), kWalkNodeCap,
                                            std::chrono::steady_clock::now() + kWalkTimeLimit, editableOnly);
  switch (walk.outcome) {
    case LevelWalk::Outcome::found: return found(walk.element);
    case LevelWalk::Outcome::notFound: return failed(kNoValue);
    case LevelWalk::Outcome::timedOut: return failed(kCannotComplete);
    case LevelWalk::Outcome::unsupported: break;
  }
  return walkForFocus(registry, application, window, editableOnly);
}

// `editableOnly` is for windows that are not active: Qt keeps FOCUSED on its
// current tab there, which is no input.
FocusSearch focusedInWindow(ApplicationRegistry& registry, Application* application, const Accessible& window,
                            bool editableOnly) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(window.get());
  if (collection == nullptr) return searchWithoutCollection(registry, application, window, editableOnly);

  AtspiStateSet* wanted = atspi_state_set_new(nullptr);
  atspi_state_set_add(wanted, ATSPI_STATE_FOCUSED);
  AtspiMatchRule* rule = atspi_match_rule_new(wanted, ATSPI_Collection_MATCH_ALL, nullptr,
                                              ATSPI_Collection_MATCH_NONE, nullptr,
                                              ATSPI_Collection_MATCH_NONE, nullptr,
                                              ATSPI_Collection_MATCH_NONE, FALSE);
  CallError error;
  GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                 1, TRUE, error.out());
  g_object_unref(rule);
  g_object_unref(wanted);
  g_object_unref(collection);
  if (error.failed()) {
    const AXCode code = registry.failureCode(application, error);
    if (application->unresponsive) return failed(code);
    return searchWithoutCollection(registry, application, window, editableOnly);
  }
  FocusSearch result = failed(kNoValue);
  if (matches != nullptr) {
    if (matches->len > 0) {
      AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, 0);
      if (!editableOnly || statesOf(match).editable) result = found(Accessible::share(match));
    }
    for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
  }
  return result;
}

// The focused object, or, when that is no input, the focused input inside it.
// LibreOffice marks both its document's panel and, inside a container that
// manages its descendants (which neither Collection nor the walks above enter),
// the paragraph that holds the caret.
FocusSearch focusInWindow(ApplicationRegistry& registry, Application* application, const Accessible& window,
                          bool editableOnly = false) {
  FocusSearch search = focusedInWindow(registry, application, window, editableOnly);
  if (search.code != kAXSuccess || application->unresponsive) return search;
  const States states = statesOf(search.element.get());
  if (!states.read || states.editable) return search;
  FocusSearch inner = walkForFocus(registry, application, search.element, true, true);
  if (inner.code == kAXSuccess) return inner;
  if (application->unresponsive) return inner;
  return search;
}

struct Window {
  Application* application = nullptr;
  Accessible window;
};

// Windows of the application; a failed call marks it and gives its code.
AXCode windowsOf(ApplicationRegistry& registry, Application& application, std::vector<Accessible>& windows) {
  if (application.unresponsive) return kCannotComplete;
  return childrenOf(registry, &application, application.root.get(), windows);
}

// Searches the given applications for the active window; `anyTimedOut` tells
// whether an application did not answer.
std::optional<Window> activeWindowAmong(ApplicationRegistry& registry,
                                        const std::vector<Application*>& applications, bool& anyTimedOut) {
  for (Application* application : applications) {
    std::vector<Accessible> windows;
    if (windowsOf(registry, *application, windows) != kAXSuccess) {
      anyTimedOut = anyTimedOut || application->unresponsive;
      continue;
    }
    for (Accessible& window : windows) {
      if (statesOf(window.get()).active) return Window{application, std::move(window)};
    }
  }
  return std::nullopt;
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
  std::optional<Window> active = activeWindowAmong(registry, allApplications(registry), anyTimedOut);
  if (!active) return failed(anyTimedOut ? kCannotComplete : kNoValue);
  return focusInWindow(registry, active->application, active->window);
}

FocusSearch focusedAccessibleOfProcess(ApplicationRegistry& registry, std::int32_t pid, ActiveWindowMemo* memo) {
  if (!registry.connect()) return failed(kInterfaceDisabled);
  std::vector<Application*> owned;
  for (Application* application : allApplications(registry)) {
    if (registry.pidOf(*application) == pid) owned.push_back(application);
  }
  if (owned.empty()) return failed(kInvalidElement);

  if (memo != nullptr && memo->application != nullptr && memo->window) {
    const ActiveWindowMemo recent = std::exchange(*memo, ActiveWindowMemo{});
    const bool fresh = std::chrono::steady_clock::now() - recent.foundAt < std::chrono::milliseconds(30);
    if (fresh && std::find(owned.begin(), owned.end(), recent.application) != owned.end()) {
      return focusInWindow(registry, recent.application, recent.window);
    }
  }
  bool anyTimedOut = false;
  if (std::optional<Window> active = activeWindowAmong(registry, owned, anyTimedOut)) {
    return focusInWindow(registry, active->application, active->window);
  }
  if (anyTimedOut) return failed(kCannotComplete);
  // No window of it is active (another application has the input focus): a
  // window that still marks an input as focused answers.
  for (Application* application : owned) {
    std::vector<Accessible> windows;
    if (windowsOf(registry, *application, windows) != kAXSuccess) continue;
    for (const Accessible& window : windows) {
      FocusSearch search = focusInWindow(registry, application, window, true);
      if (search.code == kAXSuccess || application->unresponsive) return search;
    }
  }
  return failed(kNoValue);
}

Application* applicationWithActiveWindow(ApplicationRegistry& registry, ActiveWindowMemo* memo) {
  if (!registry.connect()) return nullptr;
  bool anyTimedOut = false;
  std::optional<Window> active = activeWindowAmong(registry, allApplications(registry), anyTimedOut);
  if (!active) return nullptr;
  if (memo != nullptr) *memo = ActiveWindowMemo{active->application, active->window, std::chrono::steady_clock::now()};
  return active->application;
}

}  // namespace selection_helper::atspi
