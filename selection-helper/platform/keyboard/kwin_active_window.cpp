#include "platform/keyboard/kwin_active_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

namespace selection_helper::keyboard {
namespace {

using atspi::Message;

constexpr char kKwin[] = "org.kde.KWin";
constexpr char kCallbackPath[] = "/org/orvo/SelectionHelper";
constexpr char kCallbackInterface[] = "org.orvo.SelectionHelper";
constexpr char kCallbackMethod[] = "ActiveWindow";

Message kwinCall(const std::string& path, const char* interface, const char* method) {
  Message message(dbus_message_new_method_call(kKwin, path.c_str(), interface, method));
  if (message) dbus_message_set_auto_start(message.get(), FALSE);
  return message;
}

// The script, written to a file of the helper's own in the user's runtime folder.
std::optional<std::string> writeScript(const std::string& callbackName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  static std::atomic<unsigned> counter{0};
  const std::string name =
      "orvo-selection-helper-focus-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".js";
  const std::string path = std::string(runtime) + "/" + name;
  // The script names itself in its answer: a late answer of an earlier one is no answer.
  const std::string text =
      "var w = workspace.activeClient;\n"
      "callDBus('" + callbackName + "', '" + kCallbackPath + "', '" + kCallbackInterface + "', '" +
      kCallbackMethod + "', w ? w.pid : 0, w ? w.internalId.toString() : '', '" + name + "');\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

std::optional<std::int64_t> numberArgument(DBusMessageIter* iter) {
  switch (dbus_message_iter_get_arg_type(iter)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return value;
    }
    case DBUS_TYPE_UINT32: {
      dbus_uint32_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return value;
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return value;
    }
    case DBUS_TYPE_DOUBLE: {
      double value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return static_cast<std::int64_t>(value);
    }
    default:
      return std::nullopt;
  }
}

// The script's call, answered; nothing when another message or none came in time.
std::optional<KwinActiveWindow> awaitCallback(DBusConnection* connection, const std::string& kwin,
                                              const std::string& script,
                                              std::chrono::steady_clock::time_point deadline) {
  while (true) {
    while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
      Message message(raw);
      if (!dbus_message_is_method_call(raw, kCallbackInterface, kCallbackMethod)) continue;
      // Only KWin may say which window is active.
      const char* sender = dbus_message_get_sender(raw);
      if (sender == nullptr || kwin != sender) continue;
      Message reply(dbus_message_new_method_return(raw));
      if (reply) dbus_connection_send(connection, reply.get(), nullptr);
      DBusMessageIter iter;
      if (!dbus_message_iter_init(raw, &iter)) continue;
      const std::optional<std::int64_t> pid = numberArgument(&iter);
      KwinActiveWindow window;
      const char* id = nullptr;
      const char* from = nullptr;
      if (dbus_message_iter_next(&iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&iter, &id);
        if (dbus_message_iter_next(&iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
          dbus_message_iter_get_basic(&iter, &from);
        }
      }
      if (from == nullptr || script != from) continue;
      if (!pid || *pid <= 0 || *pid > INT32_MAX || id == nullptr) return std::nullopt;
      window.id = id;
      window.pid = static_cast<std::int32_t>(*pid);
      return window;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !dbus_connection_read_write(connection, static_cast<int>(left))) return std::nullopt;
  }
}

// KWin's unique name on the bus, which its scripts' calls come from.
std::optional<std::string> kwinOwner(const atspi::BusConnection& bus) {
  Message ask(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner"));
  const char* name = kKwin;
  if (!ask) return std::nullopt;
  dbus_message_append_args(ask.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  Message reply = bus.call(ask.get());
  const char* owner = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return std::string(owner);
}

}  // namespace

bool ownCallbackName(const atspi::BusConnection& bus, const std::string& name) {
  Message request(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName"));
  if (!request) return false;
  const char* text = name.c_str();
  const dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE;
  dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
  Message reply = bus.call(request.get());
  dbus_uint32_t result = 0;
  return reply && dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &result, DBUS_TYPE_INVALID) &&
         result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
}

std::optional<KwinActiveWindow> askKwinActiveWindow(const atspi::BusConnection& bus, const std::string& callbackName,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::optional<std::string> kwin = kwinOwner(bus);
  if (!kwin) return std::nullopt;
  const std::optional<std::string> path = writeScript(callbackName);
  if (!path) return std::nullopt;
  const std::string plugin = path->substr(path->rfind('/') + 1);
  std::optional<KwinActiveWindow> window;
  Message load = kwinCall("/Scripting", "org.kde.kwin.Scripting", "loadScript");
  const char* file = path->c_str();
  const char* name = plugin.c_str();
  if (load) dbus_message_append_args(load.get(), DBUS_TYPE_STRING, &file, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  Message loaded = load ? bus.call(load.get()) : Message();
  dbus_int32_t id = -1;
  if (loaded && dbus_message_get_args(loaded.get(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID) && id >= 0) {
    // The script's object: under /Scripting since KWin 6, at the root before.
    bool started = false;
    for (const std::string& object : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
      Message run = kwinCall(object, "org.kde.kwin.Script", "run");
      if (run && bus.call(run.get())) {
        started = true;
        break;
      }
    }
    if (started) {
      // Pending messages may precede the script's call: awaitCallback skips them.
      window = awaitCallback(bus.raw(), *kwin, plugin, deadline);
    }
  }
  if (Message unload = kwinCall("/Scripting", "org.kde.kwin.Scripting", "unloadScript")) {
    dbus_message_append_args(unload.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    bus.call(unload.get());
  }
  unlink(path->c_str());
  return window;
}

}  // namespace selection_helper::keyboard
