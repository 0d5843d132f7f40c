// References to accessible objects as applications hand them out: only valid names
// of the expected connection get through, and no more than asked for.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/atspi/object_references.h"

namespace selection_helper::atspi {
namespace {

constexpr const char* kOwner = ":1.42";

// A method return holding an array of (so), as GetChildren answers.
DBusMessage* childrenReply(const std::vector<std::pair<std::string, std::string>>& references) {
  DBusMessage* message = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
  DBusMessageIter args, array, entry;
  dbus_message_iter_init_append(message, &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "(so)", &array);
  for (const auto& [name, path] : references) {
    const char* n = name.c_str();
    const char* p = path.c_str();
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &n);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_OBJECT_PATH, &p);
    dbus_message_iter_close_container(&array, &entry);
  }
  dbus_message_iter_close_container(&args, &array);
  return message;
}

TEST(ObjectReferences, OnlyValidNamesOfTheOwnerGetThrough) {
  struct Case {
    const char* what;
    std::string name;
    bool kept;
  };
  const std::vector<Case> cases{
      {"the owner's own object", kOwner, true},
      {"a name libdbus would abort on", "not a bus name!", false},
      {"an empty name", "", false},
      {"another connection", ":1.43", false},
      {"a well-known name", "org.example.App", false},
  };
  for (const Case& c : cases) {
    DBusMessage* reply = childrenReply({{c.name, "/org/a11y/atspi/accessible/7"}});
    const std::vector<IndexedReference> owned = referencesIn(reply, kOwner, 10);
    EXPECT_EQ(owned.size(), c.kept ? 1u : 0u) << c.what;
    dbus_message_unref(reply);
  }
  // Without an owner (the registry's list) any valid name counts.
  DBusMessage* reply = childrenReply({{"org.example.App", "/x"}, {"bad name", "/y"}, {":1.9", "/z"}});
  const std::vector<IndexedReference> listed = referencesIn(reply, "", 10);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].reference, (ObjectReference{"org.example.App", "/x"}));
  EXPECT_EQ(listed[1].index, 2u);  // positions count refused entries too
  dbus_message_unref(reply);
}

TEST(ObjectReferences, NullObjectsAndEntriesPastTheCapAreLeftOut) {
  DBusMessage* reply = childrenReply({{kOwner, "/org/a11y/atspi/null"},
                                      {kOwner, "/a"}, {kOwner, "/b"}, {kOwner, "/c"}});
  const std::vector<IndexedReference> capped = referencesIn(reply, kOwner, 3);
  ASSERT_EQ(capped.size(), 2u);
  EXPECT_EQ(capped[0].reference.path, "/a");
  EXPECT_EQ(capped[1].reference.path, "/b");
  dbus_message_unref(reply);
  // A reply of another shape holds no references.
  DBusMessage* other = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
  const char* text = "x";
  dbus_message_append_args(other, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  EXPECT_TRUE(referencesIn(other, kOwner, 3).empty());
  dbus_message_unref(other);
}

}  // namespace
}  // namespace selection_helper::atspi
