/*
 * Turns the (so) structs of an accessibility reply into checked references: referencesIn accepts
 * only a method return, takes either one bare struct or an array of them, and hands each struct to
 * referenceAt, which reads the name and path, validates both and applies the owner filter.
 */
#include "platform/atspi/object_references.h"

namespace selection_helper::atspi {

std::optional<ObjectReference> referenceAt(DBusMessageIter* iter, std::string_view owner) {
  // Each field's type is checked before dbus_message_iter_get_basic reads it, since reading a
  // field as the wrong type is not a recoverable failure in libdbus.
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(iter, &fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
  const char* name = nullptr;
  dbus_message_iter_get_basic(&fields, &name);
  if (!dbus_message_iter_next(&fields) || dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) {
    return std::nullopt;
  }
  const char* path = nullptr;
  dbus_message_iter_get_basic(&fields, &path);
  if (name == nullptr || path == nullptr || !dbus_validate_bus_name(name, nullptr) ||
      !dbus_validate_path(path, nullptr) || std::string_view(path) == "/org/a11y/atspi/null") {
    return std::nullopt;
  }
  if (!owner.empty() && owner != name) return std::nullopt;
  return ObjectReference{name, path};
}

std::vector<IndexedReference> referencesIn(DBusMessage* reply, std::string_view owner, std::size_t cap) {
  std::vector<IndexedReference> references;
  DBusMessageIter iter;
  if (reply == nullptr || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !dbus_message_iter_init(reply, &iter)) {
    return references;
  }
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT) {
    // A cap of zero yields nothing, even for a lone struct.
    if (cap == 0) return references;
    if (std::optional<ObjectReference> reference = referenceAt(&iter, owner)) {
      references.push_back({0, std::move(*reference)});
    }
    return references;
  }
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return references;
  DBusMessageIter array;
  dbus_message_iter_recurse(&iter, &array);
  // The loop stops at `cap` positions or at the first element that is not a struct, whichever
  // comes first; `index` counts every position read, so for an array whose second of three entries
  // is refused the result holds indexes 0 and 2.
  for (std::size_t index = 0; index < cap && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT;
       ++index) {
    if (std::optional<ObjectReference> reference = referenceAt(&array, owner)) {
      references.push_back({index, std::move(*reference)});
    }
    // The iterator advances whether or not the entry was accepted, so the indexes stay aligned
    // with the reply.
    dbus_message_iter_next(&array);
  }
  return references;
}

}  // namespace selection_helper::atspi
