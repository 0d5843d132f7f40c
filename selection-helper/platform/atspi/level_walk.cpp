#include "platform/atspi/level_walk.h"

#include <algorithm>

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/atspi/child_lists.h"
#include "platform/atspi/pending_calls.h"

namespace selection_helper::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// Objects asked about at once.
constexpr std::size_t kLevelBatch = 100;

struct Node {
  std::string path;
  int parent = -1;
  int index = -1;  // position among the parent's children
};

bool has(std::uint64_t states, AtspiStateType state) { return (states >> state) & 1u; }

// Children on the same connection; objects of other processes (embedded
// documents) are not followed.
void appendChildren(DBusMessage* reply, const std::string& busName, int parent, std::vector<Node>& nodes,
                    std::vector<int>& next, int nodeCap) {
  DBusMessageIter iter;
  DBusMessageIter array;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return;
  }
  dbus_message_iter_recurse(&iter, &array);
  int index = 0;
  // An object can claim any number of children; the walk never holds more than its cap.
  while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT && static_cast<int>(nodes.size()) < nodeCap) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&array, &entry);
    const char* name = nullptr;
    const char* path = nullptr;
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&entry, &name);
      dbus_message_iter_next(&entry);
      if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_OBJECT_PATH) {
        dbus_message_iter_get_basic(&entry, &path);
      }
    }
    if (name != nullptr && path != nullptr && busName == name &&
        std::string_view(path) != "/org/a11y/atspi/null") {
      next.push_back(static_cast<int>(nodes.size()));
      nodes.push_back(Node{path, parent, index});
    }
    ++index;
    dbus_message_iter_next(&array);
  }
}

}  // namespace

LevelWalk walkLevelsForFocus(Application& application, const ObjectReference& window, int nodeCap,
                             std::chrono::steady_clock::time_point deadline, bool editableOnly) {
  LevelWalk result;
  DBusConnection* bus = callsBus();
  const std::string& windowPath = window.path;
  if (bus == nullptr || windowPath.empty()) {
    result.outcome = LevelWalk::Outcome::unsupported;
    return result;
  }
  std::vector<Node> nodes{Node{windowPath, -1, -1}};
  std::vector<int> frontier{0};
  // Qt marks more than the input FOCUSED (its current tab, the input's viewport):
  // an editable one wins, else the first met.
  int found = -1;
  int firstFocused = -1;
  bool timedOut = false;  // the application did not answer
  bool outOfTime = false;  // the walk's own limit
  bool unsupported = false;

  std::vector<int> next;
  std::size_t position = 0;  // in the frontier
  while (position < frontier.size() && found < 0 && !timedOut && !unsupported) {
    if (std::chrono::steady_clock::now() > deadline) {
      outOfTime = true;
      break;
    }
    // Both questions about a batch of objects of the level go out at once and share
    // one deadline, so a silent application costs one wait per walk, not one per
    // reply. Batches go in tree order and the walk stops at the first editable
    // FOCUSED object, so a slow application with a huge level gives the same
    // answer every time rather than whatever came back before a timeout.
    const std::size_t batch = std::min(frontier.size() - position, kLevelBatch);
    std::vector<Message> calls;
    calls.reserve(2 * batch);
    for (std::size_t i = position; i < position + batch; ++i) {
      const std::string& path = nodes[static_cast<std::size_t>(frontier[i])].path;
      calls.push_back(methodCall(application.busName, path, kAccessible, "GetState"));
      calls.push_back(methodCall(application.busName, path, kAccessible, "GetChildren"));
    }
    const std::vector<Message> replies =
        callAllBefore(bus, calls, deadline);
    for (std::size_t k = 0; k < batch; ++k) {
      DBusMessage* stateReply = replies[2 * k].get();
      DBusMessage* childrenReply = replies[2 * k + 1].get();
      const int id = frontier[position + k];
      // Calls that got no reply in time come back empty.
      if (stateReply == nullptr || childrenReply == nullptr) {
        timedOut = true;
      } else if (isError(replies[2 * k + 1], DBUS_ERROR_UNKNOWN_METHOD)) {
        unsupported = true;
      } else if (found < 0 && !timedOut && !unsupported) {
        const std::optional<std::uint64_t> states = stateBitsIn(stateReply);
        const bool focused = states && has(*states, ATSPI_STATE_FOCUSED);
        if (focused && has(*states, ATSPI_STATE_EDITABLE)) {
          found = id;
        } else if (focused && firstFocused < 0) {
          firstFocused = id;
        }
        if (found < 0 && states && (id == 0 || ((has(*states, ATSPI_STATE_SHOWING) || has(*states, ATSPI_STATE_VISIBLE)) &&
                                          !has(*states, ATSPI_STATE_MANAGES_DESCENDANTS)))) {
          // GTK 4 marks only its windows SHOWING; its visible widgets are VISIBLE.
          appendChildren(childrenReply, application.busName, id, nodes, next, nodeCap);
        }
      }
    }
    position += batch;
    if (position == frontier.size()) {
      frontier = std::move(next);
      next.clear();
      position = 0;
    }
  }

  if (found < 0 && !timedOut && !unsupported && !editableOnly) found = firstFocused;
  if (timedOut) {
    application.unresponsive = true;
    result.outcome = LevelWalk::Outcome::timedOut;
  } else if (outOfTime) {
    result.outcome = LevelWalk::Outcome::timedOut;
  } else if (unsupported) {
    result.outcome = LevelWalk::Outcome::unsupported;
  } else if (found >= 0) {
    result.element = ObjectReference{application.busName, nodes[static_cast<std::size_t>(found)].path};
    result.outcome = dbus_validate_path(result.element.path.c_str(), nullptr) ? LevelWalk::Outcome::found
                                                                               : LevelWalk::Outcome::notFound;
  }
  return result;
}

}  // namespace selection_helper::atspi
