// The application id a toolkit publishes for a process: the well-known session
// bus name that GApplication (and Qt's single-instance services) own under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <dbus/dbus.h>

#include "platform/atspi/bus_connection.h"

namespace selection_helper::atspi {

// The session bus's list of names, asked ahead: the question goes out as soon as a
// run knows it will want it, and its answer travels while the run waits on the
// accessibility bus. Asked at most once.
class SessionNameList {
 public:
  explicit SessionNameList(DBusConnection* session) : session_(session) {}
  SessionNameList(const SessionNameList&) = delete;
  SessionNameList& operator=(const SessionNameList&) = delete;
  ~SessionNameList();

  void ask();
  // The reply (waited for within the bus call timeout), or empty; once.
  Message take();

 private:
  DBusConnection* session_;
  DBusPendingCall* pending_ = nullptr;
  bool asked_ = false;
};

// Asks the session bus which names `pid` owns; nothing when there is no bus. On
// `session` when it is not null, else on a connection of its own. `listed`: the
// reply to ListNames when already in hand.
std::optional<std::string> publishedApplicationId(std::int32_t pid, std::string_view executable,
                                                  DBusConnection* session = nullptr, Message listed = {});

}  // namespace selection_helper::atspi
