// Mutter presses a remote desktop session's keys on the seat's own keymap: it cannot
// be given keys of its own, so a character is typed by the user's layout's key for it,
// with Shift or the third level's key pressed explicitly around it (left to mutter,
// an input method running in between lost or kept Shift), and with Caps Lock and
// Num Lock as the session reports them. Characters off the layout are not typed.
#include "platform/keyboard/mutter_keyboard.h"

#include <chrono>
#include <string>
#include <vector>

#include "platform/atspi/bus_connection.h"
#include "platform/keyboard/layout_keys.h"
#include "platform/keyboard/seat_keymap.h"
#include "platform/posix_process_io.h"

namespace selection_helper::keyboard {
namespace {

using atspi::BusConnection;
using atspi::Message;

constexpr char kService[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kSessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";
// Between a modifier and the keys it changes: with less, an input method between
// mutter and the application saw some keys without their Shift.
constexpr double kModifierPause = 0.005;
constexpr std::chrono::milliseconds kKeymapTimeout{2000};
constexpr std::uint32_t kBackSpaceCode = 14;
constexpr std::uint32_t kLeftShiftCode = 42;

Message methodCall(const char* destination, const std::string& path, const char* interface, const char* method) {
  Message message(dbus_message_new_method_call(destination, path.c_str(), interface, method));
  // Never start a service for the question: mutter runs or it does not.
  if (message) dbus_message_set_auto_start(message.get(), FALSE);
  return message;
}

Message propertyGet(const char* destination, const std::string& path, const char* interface, const char* name) {
  Message message = methodCall(destination, path, DBUS_INTERFACE_PROPERTIES, "Get");
  if (message) {
    dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
  }
  return message;
}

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

class MutterKeyboard final : public Keyboard {
 public:
  MutterKeyboard(BusConnection bus, std::string session, ActiveWindowProcess activeWindow)
      : bus_(std::move(bus)), session_(std::move(session)), activeWindow_(std::move(activeWindow)) {}

  ~MutterKeyboard() override {
    restore();
    // Not waited for: the session ends with the connection anyway.
    if (Message stop = sessionCall("Stop")) {
      dbus_connection_send(bus_.raw(), stop.get(), nullptr);
      dbus_connection_flush(bus_.raw());
    }
  }

  std::optional<std::int32_t> focusedProcess() override {
    if (overviewShown()) return std::nullopt;
    return activeWindow_();
  }

  // Mutter does not tell which keys the user holds.
  bool modifiersHeld() override { return false; }

  std::size_t prepare(const std::vector<char32_t>& codePoints, std::size_t from) override {
    strokes_.clear();
    preparedFrom_ = from;
    const std::optional<LockState> locks = lockState();
    if (!locks) return 0;
    for (std::size_t i = from; i < codePoints.size(); ++i) {
      const std::optional<KeyStroke> stroke = keys_->strokeFor(codePoints[i], *locks);
      if (!stroke) break;
      strokes_.push_back(*stroke);
    }
    // A character off the layout ends the typing before its first key, not midway:
    // the input then holds the replacement in part.
    if (from == 0 && strokes_.size() != codePoints.size()) strokes_.clear();
    return strokes_.size();
  }

  bool type(const std::vector<char32_t>&, std::size_t from, std::size_t count) override {
    if (from < preparedFrom_ || from + count > preparedFrom_ + strokes_.size()) return false;
    std::vector<Message> keys;
    for (std::size_t i = from; i < from + count; ++i) {
      const KeyStroke& stroke = strokes_[i - preparedFrom_];
      if (stroke.shift != shiftDown_ || stroke.levelThree != levelThreeDown_) {
        if (!send(keys) || !setModifiers(stroke.shift, stroke.levelThree)) return false;
      }
      keys.push_back(key(stroke.code, true));
      keys.push_back(key(stroke.code, false));
    }
    return send(keys) && setModifiers(false, false);
  }

  bool eraseSelection() override {
    std::vector<Message> keys;
    keys.push_back(key(kBackSpaceCode, true));
    keys.push_back(key(kBackSpaceCode, false));
    return send(keys);
  }

  void restore() override { setModifiers(false, false); }

  bool reachesWaylandWindow() const override { return true; }

  // Starts the session and reads the layout its keys type in. Keys sent while the
  // seat gets its first keyboard are lost: a Shift tap goes first (left Shift has the
  // same code in every layout), and the keymap's round trips come after it.
  bool start() {
    Message started = bus_.call(sessionCall("Start").get());
    if (!started) return false;
    std::vector<Message> tap;
    tap.push_back(key(kLeftShiftCode, true));
    tap.push_back(key(kLeftShiftCode, false));
    if (!send(tap)) return false;
    const std::optional<std::string> keymap = seatKeymap(kKeymapTimeout);
    if (keymap) keys_ = LayoutKeys::fromText(*keymap);
    return keys_ && keys_->shiftCode() != 0 && lockState().has_value();
  }

 private:
  Message sessionCall(const char* method) const { return methodCall(kService, session_, kSessionInterface, method); }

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

  // Sends the keys in one go and empties `keys`; true when mutter took every one.
  bool send(std::vector<Message>& keys) const {
    std::vector<DBusMessage*> raw;
    for (const Message& message : keys) {
      if (!message) return false;
      raw.push_back(message.get());
    }
    const std::vector<Message> replies = bus_.callAll(raw);
    keys.clear();
    for (const Message& reply : replies) {
      if (!reply) return false;
    }
    return true;
  }

  bool setModifier(std::uint32_t code, bool& down, bool wanted) {
    if (down == wanted) return true;
    if (code == 0) return !wanted;
    sleepAtLeast(kModifierPause);
    std::vector<Message> keys;
    keys.push_back(key(code, wanted));
    // Counted as down until mutter took its release.
    const bool sent = send(keys);
    if (sent || wanted) down = wanted && sent;
    sleepAtLeast(kModifierPause);
    return sent;
  }

  bool setModifiers(bool shift, bool levelThree) {
    if (!keys_) return !shift && !levelThree;
    const bool a = setModifier(keys_->shiftCode(), shiftDown_, shift);
    const bool b = setModifier(keys_->levelThreeCode(), levelThreeDown_, levelThree);
    return a && b;
  }

  std::optional<LockState> lockState() const {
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
    Message hasOwner = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner");
    const char* shell = "org.gnome.Shell";
    if (hasOwner) dbus_message_append_args(hasOwner.get(), DBUS_TYPE_STRING, &shell, DBUS_TYPE_INVALID);
    Message overview = propertyGet(shell, "/org/gnome/Shell", shell, "OverviewActive");
    if (!hasOwner || !overview) return true;
    const std::vector<Message> replies = bus_.callAll({hasOwner.get(), overview.get()});
    const std::optional<bool> shellRuns = replyBoolean(replies[0]);
    if (!shellRuns) return true;
    return *shellRuns && replyBoolean(replies[1]) != false;
  }

  BusConnection bus_;
  std::string session_;
  std::optional<LayoutKeys> keys_;
  ActiveWindowProcess activeWindow_;
  std::vector<KeyStroke> strokes_;
  std::size_t preparedFrom_ = 0;
  bool shiftDown_ = false;
  bool levelThreeDown_ = false;
};

std::optional<std::string> createSession(const BusConnection& bus) {
  Message create = methodCall(kService, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession");
  if (!create) return std::nullopt;
  Message reply = bus.call(create.get());
  const char* path = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return std::string(path);
}

}  // namespace

std::unique_ptr<Keyboard> openMutterKeyboard(ActiveWindowProcess activeWindow) {
  std::optional<BusConnection> bus = BusConnection::openSession();
  if (!bus) return nullptr;
  const std::optional<std::string> session = createSession(*bus);
  if (!session) return nullptr;
  auto keyboard = std::make_unique<MutterKeyboard>(std::move(*bus), *session, std::move(activeWindow));
  // A session that did not start ends with the connection, which the keyboard closes.
  if (!keyboard->start()) return nullptr;
  return keyboard;
}

}  // namespace selection_helper::keyboard
