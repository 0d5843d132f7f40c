#include "platform/atspi/level_walk.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace selection_helper::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct Node {
  std::string path;
  int parent = -1;
  int index = -1;  // position among the parent's children
};

struct PendingPair {
  DBusPendingCall* state = nullptr;
  DBusPendingCall* children = nullptr;
};

DBusPendingCall* ask(DBusConnection* bus, const std::string& destination, const std::string& path,
                     const char* method) {
  DBusMessage* message =
      dbus_message_new_method_call(destination.c_str(), path.c_str(), kAccessible, method);
  if (message == nullptr) return nullptr;
  DBusPendingCall* call = nullptr;
  if (!dbus_connection_send_with_reply(bus, message, &call, kApplicationCallTimeoutMs)) call = nullptr;
  dbus_message_unref(message);
  return call;
}

// The reply, waited for; the call is released either way.
DBusMessage* answer(DBusPendingCall* call) {
  if (call == nullptr) return nullptr;
  dbus_pending_call_block(call);
  DBusMessage* reply = dbus_pending_call_steal_reply(call);
  dbus_pending_call_unref(call);
  return reply;
}

bool isError(DBusMessage* reply, const char* name) {
  return dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR && dbus_message_is_error(reply, name);
}

std::optional<std::uint64_t> statesOf(DBusMessage* reply) {
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
  DBusMessageIter iter;
  DBusMessageIter array;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  dbus_message_iter_recurse(&iter, &array);
  std::uint64_t states = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++word) {
    dbus_uint32_t bits = 0;
    dbus_message_iter_get_basic(&array, &bits);
    states |= static_cast<std::uint64_t>(bits) << (32 * word);
    dbus_message_iter_next(&array);
  }
  return states;
}

bool has(std::uint64_t states, AtspiStateType state) { return (states >> state) & 1u; }

// Children on the same connection; objects of other processes (embedded
// documents) are not followed.
void appendChildren(DBusMessage* reply, const std::string& busName, int parent, std::vector<Node>& nodes,
                    std::vector<int>& next) {
  DBusMessageIter iter;
  DBusMessageIter array;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return;
  }
  dbus_message_iter_recurse(&iter, &array);
  int index = 0;
  while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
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

// libatspi's object for a node found by the walk, reached from the window by the
// children's positions; nothing when the tree changed on the way.
ObjectRef<AtspiAccessible> objectOf(AtspiAccessible* window, const std::vector<Node>& nodes, int id) {
  std::vector<int> positions;
  for (int at = id; nodes[static_cast<std::size_t>(at)].parent >= 0; at = nodes[static_cast<std::size_t>(at)].parent) {
    positions.push_back(nodes[static_cast<std::size_t>(at)].index);
  }
  ObjectRef<AtspiAccessible> current = ObjectRef<AtspiAccessible>::share(window);
  for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
    GError* error = nullptr;
    current = ObjectRef<AtspiAccessible>::adopt(
        atspi_accessible_get_child_at_index(current.get(), *position, &error));
    g_clear_error(&error);
    if (!current) return {};
  }
  const char* path = ATSPI_OBJECT(current.get())->path;
  if (path == nullptr || nodes[static_cast<std::size_t>(id)].path != path) return {};
  return current;
}

}  // namespace

LevelWalk walkLevelsForFocus(Application& application, AtspiAccessible* window, int nodeCap,
                             std::chrono::steady_clock::time_point deadline, bool editableOnly) {
  LevelWalk result;
  DBusConnection* bus = atspi_get_a11y_bus();
  const char* windowPath = ATSPI_OBJECT(window)->path;
  if (bus == nullptr || windowPath == nullptr) {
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

  while (!frontier.empty() && found < 0 && !timedOut && !unsupported) {
    if (std::chrono::steady_clock::now() > deadline) {
      outOfTime = true;
      break;
    }
    if (static_cast<int>(nodes.size()) > nodeCap) break;
    std::vector<PendingPair> pending;
    pending.reserve(frontier.size());
    for (int id : frontier) {
      const std::string& path = nodes[static_cast<std::size_t>(id)].path;
      pending.push_back({ask(bus, application.busName, path, "GetState"),
                         ask(bus, application.busName, path, "GetChildren")});
    }
    std::vector<int> next;
    // Every reply is collected, even after the answer is known, so no call is left behind.
    for (std::size_t i = 0; i < frontier.size(); ++i) {
      DBusMessage* stateReply = answer(pending[i].state);
      DBusMessage* childrenReply = answer(pending[i].children);
      const int id = frontier[i];
      if (stateReply == nullptr || childrenReply == nullptr ||
          isError(stateReply, DBUS_ERROR_NO_REPLY) || isError(childrenReply, DBUS_ERROR_NO_REPLY)) {
        timedOut = true;
      } else if (isError(childrenReply, DBUS_ERROR_UNKNOWN_METHOD)) {
        unsupported = true;
      } else if (found < 0 && !timedOut && !unsupported) {
        const std::optional<std::uint64_t> states = statesOf(stateReply);
        const bool focused = states && has(*states, ATSPI_STATE_FOCUSED);
        if (focused && has(*states, ATSPI_STATE_EDITABLE)) {
          found = id;
        } else if (focused && firstFocused < 0) {
          firstFocused = id;
        }
        if (found < 0 && states && (id == 0 || ((has(*states, ATSPI_STATE_SHOWING) || has(*states, ATSPI_STATE_VISIBLE)) &&
                                          !has(*states, ATSPI_STATE_MANAGES_DESCENDANTS)))) {
          // GTK 4 marks only its windows SHOWING; its visible widgets are VISIBLE.
          appendChildren(childrenReply, application.busName, id, nodes, next);
        }
      }
      if (stateReply != nullptr) dbus_message_unref(stateReply);
      if (childrenReply != nullptr) dbus_message_unref(childrenReply);
    }
    frontier = std::move(next);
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
    result.element = objectOf(window, nodes, found);
    // A tree that changed under the walk is walked again object by object.
    result.outcome = result.element ? LevelWalk::Outcome::found : LevelWalk::Outcome::unsupported;
  }
  return result;
}

}  // namespace selection_helper::atspi
