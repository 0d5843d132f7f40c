#include "platform/keyboard/mutter_clipboard.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/keyboard/clipboard_content.h"
#include "platform/keyboard/mutter_session.h"
#include "platform/posix_process_io.h"

namespace selection_helper::keyboard {
namespace {

using atspi::BusConnection;
using atspi::Message;
using Clock = std::chrono::steady_clock;

// Copying what the clipboard holds, every type together: the owner answers through
// mutter, which a busy machine slows (1 s was overrun at load 12). The paste still
// starts, at the latest, well before the run's bound (the typed write's margin).
constexpr auto kSaveBound = std::chrono::milliseconds(1500);
// Writing one type to one application that asked for it.
constexpr auto kTransferBound = std::chrono::milliseconds(500);
// Mutter copies the text of each new owner, which it offers once the owner is gone:
// the saved text given back is served to it for at most this long.
constexpr auto kHandBackBound = std::chrono::milliseconds(500);
// How long an application that received the text may stay silent before it counts as
// done asking (it may ask again for another type).
constexpr auto kQuiet = std::chrono::milliseconds(150);

constexpr char kNothingType[] = "application/x-orvo-empty-clipboard";
// The replacement is offered only as a type that mutter keeps no copy of (it keeps
// text/plain ones): a helper killed mid-paste leaves an empty clipboard, never the
// replacement. Browsers and GTK read it as text.
constexpr char kReplacementTypes[][32] = {"UTF8_STRING"};

bool isText(const std::string& type) {
  return type.rfind("text/", 0) == 0 || type == "UTF8_STRING" || type == "STRING" || type == "TEXT";
}

// The strings of an array, also inside a variant or a structure (mutter sends the
// types as a structure holding the array).
void collectStrings(DBusMessageIter* iter, std::vector<std::string>& out) {
  switch (dbus_message_iter_get_arg_type(iter)) {
    case DBUS_TYPE_VARIANT:
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_ARRAY: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(iter, &inner);
      while (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID) {
        collectStrings(&inner, out);
        dbus_message_iter_next(&inner);
      }
      break;
    }
    case DBUS_TYPE_STRING: {
      const char* value = nullptr;
      dbus_message_iter_get_basic(iter, &value);
      out.emplace_back(value);
      break;
    }
    default:
      break;
  }
}

struct SavedType {
  std::string type;
  std::string data;
};

class MutterClipboard final : public Clipboard {
 public:
  MutterClipboard(const BusConnection& bus, std::string session) : bus_(bus), session_(std::move(session)) {}

  ~MutterClipboard() override {
    if (!match_.empty()) dbus_bus_remove_match(bus_.raw(), match_.c_str(), nullptr);
  }

  bool save() override {
    const auto deadline = Clock::now() + kSaveBound;
    match_ = "type='signal',interface='" + std::string(kMutterSessionInterface) + "',path='" + session_ + "'";
    // Not waited for: the bus takes it before the calls that follow.
    dbus_bus_add_match(bus_.raw(), match_.c_str(), nullptr);
    Message enable = mutterSessionCall(session_, "EnableClipboard");
    if (!enable || !appendMimeTypes(enable.get(), nullptr)) return false;
    if (!callBefore(enable.get(), deadline)) return false;
    // Mutter tells the owner's types as a signal on enabling. None yet: either the
    // clipboard is empty, which a read confirms, or the signal is still on its way.
    pump(Clock::now());
    if (ownerSignals_ == 0 && !clipboardEmpty(deadline)) {
      while (ownerSignals_ == 0 && Clock::now() < deadline) pump(deadline);
      if (ownerSignals_ == 0) return false;
    }
    const std::size_t owners = ownerSignals_;
    // Empty: no types to read.
    std::size_t total = 0;
    for (const std::string& type : owners == 0 ? std::vector<std::string>{} : ownerTypes_) {
      SavedType saved{type, {}};
      if (!read(type, saved.data, kClipboardLimit - total, deadline)) return false;
      total += saved.data.size();
      saved_.push_back(std::move(saved));
    }
    // The copy is the content of one owner, start to end.
    pump(Clock::now());
    savedSignals_ = ownerSignals_;
    return isSaved_ = ownerSignals_ == owners;
  }

  bool offer(std::string_view utf8) override {
    if (!isSaved_) return false;
    pump(Clock::now());
    if (ownerSignals_ != savedSignals_) return false;
    offering_.clear();
    for (const char* type : kReplacementTypes) offering_.push_back({type, std::string(utf8)});
    offered_ = setSelection(offering_);
    return offered_;
  }

  bool serve(double seconds) override {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const std::size_t before = delivered_;
    auto quietFrom = Clock::now();
    while (Clock::now() < deadline) {
      const bool done = delivered_ > before || !sessionOwns_;
      const auto until = done ? std::min(deadline, quietFrom + kQuiet) : deadline;
      if (Clock::now() >= until) break;
      if (pump(until)) quietFrom = Clock::now();
    }
    return delivered_ > before;
  }

  void restore() override {
    if (!isSaved_) return;
    isSaved_ = false;
    if (!offered_) return;
    pump(Clock::now());
    // Someone else took the clipboard since: it is theirs now.
    if (!sessionOwns_) return;
    offering_ = saved_;
    const std::size_t before = delivered_;
    // Mutter takes no empty list of types. A type no one asks for and nothing is
    // served for stands for the empty clipboard: mutter copies no text of it, so the
    // clipboard is empty once the session ends.
    if (!setSelection(saved_.empty() ? std::vector<SavedType>{{kNothingType, {}}} : saved_)) return;
    const bool text = std::any_of(saved_.begin(), saved_.end(), [](const SavedType& s) { return isText(s.type); });
    if (!text) return;
    // Mutter's copy is one request among others (the application may read the new
    // clipboard too): served until requests stop.
    const auto deadline = Clock::now() + kHandBackBound;
    auto quietFrom = Clock::now();
    while (Clock::now() < deadline) {
      const bool served = delivered_ > before;
      if (served && Clock::now() >= quietFrom + kQuiet) break;
      if (pump(served ? std::min(deadline, quietFrom + kQuiet) : deadline)) quietFrom = Clock::now();
    }
    // Mutter reads the copy's end on its main loop, which answers this call after it.
    Message settle = mutterMethodCall(kMutterService, session_, DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = kMutterSessionInterface;
    const char* property = "CapsLockState";
    if (settle && dbus_message_append_args(settle.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                           DBUS_TYPE_INVALID)) {
      bus_.call(settle.get());
    }
  }

 private:
  // Appends the options `{"mime-types": types}`, or no option when `types` is nullptr.
  static bool appendMimeTypes(DBusMessage* message, const std::vector<SavedType>* types) {
    DBusMessageIter args, dict, entry, variant, array;
    dbus_message_iter_init_append(message, &args);
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict)) return false;
    if (types != nullptr) {
      const char* key = "mime-types";
      dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
      dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
      for (const SavedType& type : *types) {
        const char* name = type.type.c_str();
        dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &name);
      }
      dbus_message_iter_close_container(&variant, &array);
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&dict, &entry);
    }
    return dbus_message_iter_close_container(&args, &dict);
  }

  bool setSelection(const std::vector<SavedType>& types) {
    Message call = mutterSessionCall(session_, "SetSelection");
    return call && appendMimeTypes(call.get(), &types) && bus_.call(call.get());
  }

  // A call whose answer is awaited until `deadline` at most, within the bus's own bound.
  Message callBefore(DBusMessage* message, Clock::time_point deadline) const {
    const int timeout = std::clamp(millisecondsUntil(deadline), 1, atspi::kBusCallTimeoutMs);
    return Message(dbus_connection_send_with_reply_and_block(bus_.raw(), message, timeout, nullptr));
  }

  // No owner: mutter answers a read with "not found" and says so (a type the owner
  // does not offer is "not found" too).
  bool clipboardEmpty(Clock::time_point deadline) {
    Message call = mutterSessionCall(session_, "SelectionRead");
    const char* type = kReplacementTypes[0];
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &type, DBUS_TYPE_INVALID)) return false;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        bus_.raw(), call.get(), std::clamp(millisecondsUntil(deadline), 1, atspi::kBusCallTimeoutMs), &error);
    const bool empty = reply == nullptr && dbus_error_has_name(&error, DBUS_ERROR_FILE_NOT_FOUND) &&
                       error.message != nullptr && std::strstr(error.message, "No selection owner") != nullptr;
    if (reply != nullptr) {
      int fd = -1;
      if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) ::close(fd);
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    return empty;
  }

  bool read(const std::string& type, std::string& out, std::size_t limit, Clock::time_point deadline) {
    Message call = mutterSessionCall(session_, "SelectionRead");
    const char* name = type.c_str();
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) return false;
    Message reply = callBefore(call.get(), deadline);
    int fd = -1;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
      return false;
    }
    const bool complete = readAllBefore(fd, out, limit, deadline);
    ::close(fd);
    return complete;
  }

  // Handles what has arrived, waiting for something until `until`; true when
  // something of the session's was handled.
  bool pump(Clock::time_point until) {
    bool handled = drain();
    while (!handled && Clock::now() < until) {
      if (!dbus_connection_read_write(bus_.raw(), std::max(1, millisecondsUntil(until)))) break;
      handled = drain();
    }
    return handled;
  }

  bool drain() {
    bool handled = false;
    while (DBusMessage* raw = dbus_connection_pop_message(bus_.raw())) {
      Message message(raw);
      if (dbus_message_get_type(raw) != DBUS_MESSAGE_TYPE_SIGNAL || dbus_message_get_path(raw) == nullptr ||
          session_ != dbus_message_get_path(raw)) {
        continue;
      }
      if (dbus_message_is_signal(raw, kMutterSessionInterface, "SelectionOwnerChanged")) {
        ownerChanged(raw);
        handled = true;
      } else if (dbus_message_is_signal(raw, kMutterSessionInterface, "SelectionTransfer")) {
        const char* type = nullptr;
        dbus_uint32_t serial = 0;
        if (dbus_message_get_args(raw, nullptr, DBUS_TYPE_STRING, &type, DBUS_TYPE_UINT32, &serial,
                                  DBUS_TYPE_INVALID)) {
          transfer(type, serial);
        }
        handled = true;
      }
    }
    return handled;
  }

  void ownerChanged(DBusMessage* signal) {
    ++ownerSignals_;
    ownerTypes_.clear();
    sessionOwns_ = false;
    DBusMessageIter args, dict;
    if (!dbus_message_iter_init(signal, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) return;
    dbus_message_iter_recurse(&args, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
      DBusMessageIter entry;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      if (std::strcmp(key, "mime-types") == 0) {
        collectStrings(&entry, ownerTypes_);
      } else if (std::strcmp(key, "session-is-owner") == 0) {
        sessionOwns_ = atspi::variantBoolean(&entry).value_or(false);
      }
    }
    // Each type once, in the owner's order.
    std::vector<std::string> unique;
    for (std::string& type : ownerTypes_) {
      if (std::find(unique.begin(), unique.end(), type) == unique.end()) unique.push_back(std::move(type));
    }
    ownerTypes_ = std::move(unique);
  }

  // An application (or mutter) asks for one type of what the session offers.
  void transfer(const std::string& type, dbus_uint32_t serial) {
    const auto offered = std::find_if(offering_.begin(), offering_.end(),
                                      [&](const SavedType& saved) { return saved.type == type; });
    bool written = false;
    if (offered != offering_.end()) {
      Message call = mutterSessionCall(session_, "SelectionWrite");
      Message reply;
      if (call && dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &serial, DBUS_TYPE_INVALID)) {
        reply = bus_.call(call.get());
      }
      int fd = -1;
      if (reply && dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
        written = writeAllBefore(fd, offered->data, Clock::now() + kTransferBound);
        ::close(fd);
      }
    }
    Message done = mutterSessionCall(session_, "SelectionWriteDone");
    const dbus_bool_t success = written ? TRUE : FALSE;
    if (done && dbus_message_append_args(done.get(), DBUS_TYPE_UINT32, &serial, DBUS_TYPE_BOOLEAN, &success,
                                         DBUS_TYPE_INVALID)) {
      dbus_connection_send(bus_.raw(), done.get(), nullptr);
      dbus_connection_flush(bus_.raw());
    }
    if (written && isText(type)) ++delivered_;
  }

  const BusConnection& bus_;
  std::string session_;
  std::string match_;
  std::size_t ownerSignals_ = 0;
  std::size_t savedSignals_ = 0;
  std::vector<std::string> ownerTypes_;
  bool sessionOwns_ = false;
  bool isSaved_ = false;
  bool offered_ = false;
  std::vector<SavedType> saved_;
  std::vector<SavedType> offering_;
  std::size_t delivered_ = 0;
};

}  // namespace

std::unique_ptr<Clipboard> openMutterClipboard(const BusConnection& bus, std::string session) {
  return std::make_unique<MutterClipboard>(bus, std::move(session));
}

}  // namespace selection_helper::keyboard
