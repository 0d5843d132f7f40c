// Mutter's remote desktop session presses keys of the seat's keymap (see
// seat_layout_keyboard.h), with Caps Lock and Num Lock as the session reports them.
#include "platform/keyboard/mutter_keyboard.h"

#include <string>
#include <vector>

#include "platform/atspi/bus_connection.h"
#include "platform/keyboard/mutter_clipboard.h"
#include "platform/keyboard/mutter_session.h"
#include "platform/keyboard/seat_layout_keyboard.h"

namespace selection_helper::keyboard {
namespace {

using atspi::BusConnection;
using atspi::Message;

constexpr const char* kService = kMutterService;
constexpr const char* kSessionInterface = kMutterSessionInterface;

// Builds, without sending, a Properties.Get call for `interface`.`name` at `path`; callers send
// several such messages together through callAll, so one round trip answers them all.
Message propertyGet(const char* destination, const std::string& path, const char* interface, const char* name) {
  Message message = mutterMethodCall(destination, path, DBUS_INTERFACE_PROPERTIES, "Get");
  if (message) {
    dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
  }
  return message;
}

// A bare boolean first argument is taken as it is; anything else is read as a variant through
// variantBoolean, and a missing reply or one without arguments gives nothing.
std::optional<bool> replyBoolean(const Message& reply) {
  if (!reply) return std::nullopt;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply.get(), &iter)) return std::nullopt;
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_BOOLEAN) {
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&iter, &value);
    return value != FALSE;
  }
  return atspi::variantBoolean(&iter);
}

// Owns its bus connection, so the remote desktop session created on it lasts exactly as long as
// this keyboard.
class MutterKeyboard final : public SeatLayoutKeyboard {
 public:
  MutterKeyboard(BusConnection bus, std::string session, ActiveWindowProcess activeWindow)
      : bus_(std::move(bus)), session_(std::move(session)), activeWindow_(std::move(activeWindow)) {}

  ~MutterKeyboard() override {
    // restore runs before Stop goes out, while the session still exists.
    restore();
    // Not waited for: the session ends with the connection anyway.
    if (Message stop = sessionCall("Stop")) {
      dbus_connection_send(bus_.raw(), stop.get(), nullptr);
      dbus_connection_flush(bus_.raw());
    }
  }

  std::optional<std::int32_t> focusedProcess() override {
    // Nothing while the overview shows or its state cannot be learned, since keys would then reach
    // the Shell's search rather than the active window.
    if (overviewShown()) return std::nullopt;
    return activeWindow_();
  }

  bool canPaste() override { return true; }
  // Each clipboard keeps a reference to bus_, so it must not outlive this keyboard.
  std::unique_ptr<Clipboard> ownClipboard() override { return openMutterClipboard(bus_, session_); }

  // Mutter does not tell which keys the user holds.
  bool modifiersHeld() override { return false; }

  // Starts the session and makes its keys ready.
  bool start() {
    // readyKeys runs only once Start has answered.
    Message started = bus_.call(sessionCall("Start").get());
    return started && readyKeys(nullptr);
  }

 protected:
  bool send(const std::vector<KeyEvent>& events) override {
    // Every NotifyKeyboardKeycode call is built before any is sent, so an event whose message
    // cannot be built fails the stretch with no key sent; afterwards any missing reply makes the
    // result false.
    std::vector<Message> calls;
    std::vector<DBusMessage*> raw;
    for (const KeyEvent& event : events) {
      calls.push_back(key(event.code, event.pressed));
      if (!calls.back()) return false;
      raw.push_back(calls.back().get());
    }
    // All at once: one round trip for the stretch, in order.
    for (const Message& reply : bus_.callAll(raw)) {
      if (!reply) return false;
    }
    return true;
  }

 private:
  Message sessionCall(const char* method) const { return mutterSessionCall(session_, method); }

  Message key(std::uint32_t code, bool pressed) const {
    Message message = sessionCall("NotifyKeyboardKeycode");
    const dbus_uint32_t keycode = code;
    const dbus_bool_t state = pressed ? TRUE : FALSE;
    if (message) {
      dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &keycode, DBUS_TYPE_BOOLEAN, &state,
                               DBUS_TYPE_INVALID);
    }
    return message;
  }

  std::optional<LockState> lockState() override {
    // Both locks are asked in one callAll; if either reply is missing or not a boolean, the result
    // is nothing rather than a guessed state.
    Message caps = propertyGet(kService, session_, kSessionInterface, "CapsLockState");
    Message num = propertyGet(kService, session_, kSessionInterface, "NumLockState");
    if (!caps || !num) return std::nullopt;
    const std::vector<Message> replies = bus_.callAll({caps.get(), num.get()});
    const std::optional<bool> capsLock = replyBoolean(replies[0]);
    const std::optional<bool> numLock = replyBoolean(replies[1]);
    if (!capsLock || !numLock) return std::nullopt;
    return LockState{*capsLock, *numLock};
  }

  // Whether GNOME Shell runs and shows its overview (or cannot tell): keys then go to
  // its search, whatever window the applications think is active.
  bool overviewShown() const {
    // NameHasOwner and OverviewActive go out together, but the second answer counts only when the
    // Shell's name has an owner.
    Message hasOwner = mutterMethodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner");
    const char* shell = "org.gnome.Shell";
    if (hasOwner) dbus_message_append_args(hasOwner.get(), DBUS_TYPE_STRING, &shell, DBUS_TYPE_INVALID);
    Message overview = propertyGet(shell, "/org/gnome/Shell", shell, "OverviewActive");
    if (!hasOwner || !overview) return true;
    const std::vector<Message> replies = bus_.callAll({hasOwner.get(), overview.get()});
    const std::optional<bool> shellRuns = replyBoolean(replies[0]);
    if (!shellRuns) return true;
    // Example: owner true and OverviewActive unreadable gives true, since nullopt compares unequal
    // to false; owner false gives false whatever the second reply says.
    return *shellRuns && replyBoolean(replies[1]) != false;
  }

  BusConnection bus_;
  std::string session_;
  ActiveWindowProcess activeWindow_;
};

std::optional<std::string> createSession(const BusConnection& bus) {
  // Asks the remote desktop service for a new session and returns its object path; any failed call
  // or a reply without a path gives nothing.
  Message create = mutterMethodCall(kService, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession");
  if (!create) return std::nullopt;
  Message reply = bus.call(create.get());
  const char* path = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return std::string(path);
}

}  // namespace

Message mutterMethodCall(const char* destination, const std::string& path, const char* interface,
                         const char* method) {
  Message message(dbus_message_new_method_call(destination, path.c_str(), interface, method));
  // Never start a service for the question: mutter runs or it does not.
  if (message) dbus_message_set_auto_start(message.get(), FALSE);
  return message;
}

Message mutterSessionCall(const std::string& session, const char* method) {
  return mutterMethodCall(kMutterService, session, kMutterSessionInterface, method);
}

std::unique_ptr<Keyboard> openMutterKeyboard(ActiveWindowProcess activeWindow) {
  std::optional<BusConnection> bus = BusConnection::openSession();
  if (!bus) return nullptr;
  const std::optional<std::string> session = createSession(*bus);
  if (!session) return nullptr;
  // On a failed start the returned nullptr destroys the keyboard, whose destructor also sends Stop
  // before the connection closes.
  auto keyboard = std::make_unique<MutterKeyboard>(std::move(*bus), *session, std::move(activeWindow));
  // A session that did not start ends with the connection, which the keyboard closes.
  if (!keyboard->start()) return nullptr;
  return keyboard;
}

}  // namespace selection_helper::keyboard
