// References to accessible objects, (bus name, object path) pairs, as applications
// hand them out. libatspi passes any bus name it is given on to libdbus, which aborts
// the process on an invalid one, so every reference an application gives is read and
// checked here before libatspi sees it.
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selection_helper::atspi {

struct ObjectReference {
  std::string busName;
  std::string path;
  bool operator==(const ObjectReference&) const = default;
};

// The (so) at `iter`, when it names a real object with a valid bus name, and, unless
// `owner` is empty, an object of that connection (an application's windows and
// descendants are its own; objects of other processes are not followed).
std::optional<ObjectReference> referenceAt(DBusMessageIter* iter, std::string_view owner);

// The references of a reply holding one (so) or an array of them, at most `cap`
// (an application can claim any number); each position keeps its index in the
// reply, refused ones being left out.
struct IndexedReference {
  std::size_t index = 0;
  ObjectReference reference;
};
std::vector<IndexedReference> referencesIn(DBusMessage* reply, std::string_view owner, std::size_t cap);

}  // namespace selection_helper::atspi
