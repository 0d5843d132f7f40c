// The children of several objects at once, read straight from the bus with a cap and
// one deadline: an application can claim 2^31-1 children, and one that stops
// answering costs one wait for all of them.
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/atspi/object_references.h"
#include "platform/atspi/pending_calls.h"

namespace selection_helper::atspi {

struct ChildList {
  bool answered = false;  // false: no reply in time
  // Checked references, each with its position among the parent's children.
  std::vector<IndexedReference> children;
};

// GetChildren of each parent, or, where a parent lacks it or `onlyByIndex` is set,
// ChildCount and GetChildAtIndex. Only children on the parent's own connection
// count, unless `anyConnection` (the desktop, whose children are the applications).
// `counts`: where not empty, the reply to a parent's ChildCount already in hand, so
// that round is not made for it.
std::vector<ChildList> childListsBefore(DBusConnection* bus, const std::vector<ObjectReference>& parents,
                                        bool anyConnection, std::size_t cap, Deadline deadline,
                                        bool onlyByIndex = false, int pauseMs = kCallPauseMs,
                                        std::vector<Message> counts = {});

// GetState of each object: the state bits, or nothing without an answer in time
// (or with an error).
struct StateAnswer {
  bool answered = false;
  bool read = false;
  std::uint64_t states = 0;
};
// The state bits of a GetState reply, or nothing for an error or a reply of another shape.
std::optional<std::uint64_t> stateBitsIn(DBusMessage* reply);

std::vector<StateAnswer> statesBefore(DBusConnection* bus, const std::vector<ObjectReference>& objects,
                                      Deadline deadline);

}  // namespace selection_helper::atspi
