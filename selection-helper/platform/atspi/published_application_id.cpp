#include "platform/atspi/published_application_id.h"

#include <algorithm>
#include <cctype>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::atspi {
namespace {

std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool isApplicationIdCandidate(std::string_view name) {
  if (name.empty() || name.front() == ':' || name.find('.') == std::string_view::npos) return false;
  // Names of shared desktop services, never an application's own id.
  for (std::string_view service : {"org.freedesktop.", "org.a11y.", "org.gtk.", "org.gnome.SessionManager"}) {
    if (name.starts_with(service)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> chooseApplicationId(std::vector<std::string> names,
                                               std::string_view executable) {
  std::erase_if(names, [](const std::string& name) { return !isApplicationIdCandidate(name); });
  if (names.empty()) return std::nullopt;
  std::sort(names.begin(), names.end());
  const std::string wanted = folded(executable);
  for (const std::string& name : names) {
    const std::string_view last = std::string_view(name).substr(name.rfind('.') + 1);
    if (!wanted.empty() && folded(last) == wanted) return name;
  }
  return names.front();
}

std::optional<std::string> publishedApplicationId(std::int32_t pid, std::string_view executable) {
  const std::optional<BusConnection> session = BusConnection::openSession();
  if (!session) return std::nullopt;
  Message list(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ListNames"));
  if (!list) return std::nullopt;
  Message reply = session->call(list.get());
  if (!reply) return std::nullopt;
  char** names = nullptr;
  int count = 0;
  if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                             DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  std::vector<std::string> candidates;
  for (int i = 0; i < count; ++i) {
    if (isApplicationIdCandidate(names[i])) candidates.emplace_back(names[i]);
  }
  dbus_free_string_array(names);

  // All questions go out before the first answer is awaited: one round trip.
  std::vector<std::pair<std::string, DBusPendingCall*>> pending;
  for (const std::string& name : candidates) {
    Message ask(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetConnectionUnixProcessID"));
    if (!ask) continue;
    const char* text = name.c_str();
    dbus_message_append_args(ask.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    DBusPendingCall* call = nullptr;
    if (dbus_connection_send_with_reply(session->raw(), ask.get(), &call, kBusCallTimeoutMs) && call) {
      pending.emplace_back(name, call);
    }
  }
  std::vector<std::string> owned;
  for (auto& [name, call] : pending) {
    dbus_pending_call_block(call);
    Message answer(dbus_pending_call_steal_reply(call));
    dbus_pending_call_unref(call);
    dbus_uint32_t owner = 0;
    if (answer && dbus_message_get_type(answer.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        dbus_message_get_args(answer.get(), nullptr, DBUS_TYPE_UINT32, &owner, DBUS_TYPE_INVALID) &&
        static_cast<std::int32_t>(owner) == pid) {
      owned.push_back(name);
    }
  }
  return chooseApplicationId(std::move(owned), executable);
}

}  // namespace selection_helper::atspi
