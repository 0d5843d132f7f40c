/*
 * Reads the children and state bits of many accessibility objects, with every round bounded by the
 * same deadline. childListsBefore makes up to three rounds. The first asks GetChildren of each
 * parent. The second asks ChildCount of parents that lack GetChildren or are read only by index
 * and have no count in hand. The third asks GetChildAtIndex for each such child below the cap.
 * statesBefore makes a single GetState round, and stateBitsIn unpacks each reply.
 */
#include "platform/atspi/child_lists.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace selection_helper::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// Gives nothing unless the reply is a method return whose first argument is a variant holding an
// int32, the shape Properties.Get gives for ChildCount.
std::optional<std::int32_t> childCountIn(const Message& reply) {
  DBusMessageIter iter;
  if (!isReturn(reply) || !dbus_message_iter_init(reply.get(), &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
    return std::nullopt;
  }
  DBusMessageIter value;
  dbus_message_iter_recurse(&iter, &value);
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_INT32) return std::nullopt;
  dbus_int32_t count = 0;
  dbus_message_iter_get_basic(&value, &count);
  return count;
}

}  // namespace

std::vector<ChildList> childListsBefore(DBusConnection* bus, const std::vector<ObjectReference>& parents,
                                        bool anyConnection, std::size_t cap, Deadline deadline, bool onlyByIndex,
                                        int pauseMs, std::vector<Message> counts) {
  std::vector<ChildList> lists(parents.size());
  std::vector<Message> calls;
  if (!onlyByIndex) {
    for (const ObjectReference& parent : parents) {
      calls.push_back(methodCall(parent.busName, parent.path, kAccessible, "GetChildren"));
    }
  }
  std::vector<Message> replies = callAllBefore(bus, calls, deadline, pauseMs);
  // With onlyByIndex set, no call was sent, so this pads with empty replies to keep replies[i]
  // lined up with parents[i].
  replies.resize(parents.size());
  const auto owner = [&](std::size_t i) {
    return anyConnection ? std::string_view() : std::string_view(parents[i].busName);
  };

  // Parents without GetChildren: their count, then each child by its index.
  std::vector<std::size_t> byIndex;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    // Only an UnknownMethod error sends a parent to the index route. Any other non-empty reply,
    // errors included, marks it answered. An empty reply, meaning no answer in time, leaves
    // answered false.
    if (onlyByIndex || isError(replies[i], DBUS_ERROR_UNKNOWN_METHOD)) {
      byIndex.push_back(i);
    } else if (replies[i]) {
      lists[i].answered = true;
      lists[i].children = referencesIn(replies[i].get(), owner(i), cap);
    }
  }
  if (byIndex.empty()) return lists;
  // counts is indexed by parent, so resizing lets callers pass fewer entries or none; the missing
  // ones are empty and get asked for below.
  counts.resize(parents.size());
  calls.clear();
  std::vector<std::size_t> countAsked;  // positions in byIndex
  for (std::size_t k = 0; k < byIndex.size(); ++k) {
    const std::size_t i = byIndex[k];
    if (counts[i]) continue;
    Message get = methodCall(parents[i].busName, parents[i].path, DBUS_INTERFACE_PROPERTIES, "Get");
    const char* interface = kAccessible;
    const char* property = "ChildCount";
    if (get) dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                      DBUS_TYPE_INVALID);
    calls.push_back(std::move(get));
    countAsked.push_back(k);
  }
  std::vector<Message> countReplies = callAllBefore(bus, calls, deadline, pauseMs);
  replies.clear();
  // From here replies is indexed by position k in byIndex: the caller's counts come first, then
  // each new ChildCount reply lands at the k it was asked for.
  for (std::size_t i : byIndex) replies.push_back(std::move(counts[i]));
  for (std::size_t a = 0; a < countAsked.size(); ++a) replies[countAsked[a]] = std::move(countReplies[a]);
  std::vector<std::pair<std::size_t, dbus_int32_t>> asked;  // parent, index
  calls.clear();
  for (std::size_t k = 0; k < byIndex.size(); ++k) {
    if (!replies[k]) continue;
    const std::size_t i = byIndex[k];
    lists[i].answered = true;
    // A ChildCount error, or a reply of another shape, reads as 0, and a negative count is clamped
    // to 0, so such a parent is answered with no children.
    const std::int32_t count = std::max<std::int32_t>(childCountIn(replies[k]).value_or(0), 0);
    // Indices stop at the cap: a count of 5 with a cap of 3 asks for children 0, 1 and 2 only.
    for (dbus_int32_t index = 0; index < count && static_cast<std::size_t>(index) < cap; ++index) {
      Message call = methodCall(parents[i].busName, parents[i].path, kAccessible, "GetChildAtIndex");
      if (call) dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
      calls.push_back(std::move(call));
      asked.emplace_back(i, index);
    }
  }
  replies = callAllBefore(bus, calls, deadline, pauseMs);
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const auto [i, index] = asked[k];
    if (!replies[k]) {
      // One missing child reply marks the whole list unanswered, though children already read stay
      // in it.
      lists[i].answered = false;
      continue;
    }
    // A cap of 1 takes at most one reference, and an empty result skips that index, so the kept
    // positions may have gaps.
    std::vector<IndexedReference> child = referencesIn(replies[k].get(), owner(i), 1);
    if (!child.empty()) lists[i].children.push_back({static_cast<std::size_t>(index), std::move(child[0].reference)});
  }
  return lists;
}

std::optional<std::uint64_t> stateBitsIn(DBusMessage* reply) {
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
  DBusMessageIter iter;
  DBusMessageIter array;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
    return std::nullopt;
  }
  dbus_message_iter_recurse(&iter, &array);
  std::uint64_t states = 0;
  // Word 0 gives bits 0 to 31 and word 1 gives bits 32 to 63: [0x5, 0x1] gives 0x100000005.
  // Further words are ignored, and an empty array reads as 0.
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++word) {
    dbus_uint32_t bits = 0;
    dbus_message_iter_get_basic(&array, &bits);
    states |= static_cast<std::uint64_t>(bits) << (32 * word);
    dbus_message_iter_next(&array);
  }
  return states;
}

std::vector<StateAnswer> statesBefore(DBusConnection* bus, const std::vector<ObjectReference>& objects,
                                      Deadline deadline) {
  std::vector<Message> calls;
  for (const ObjectReference& object : objects) {
    calls.push_back(methodCall(object.busName, object.path, kAccessible, "GetState"));
  }
  const std::vector<Message> replies = callAllBefore(bus, calls, deadline);
  std::vector<StateAnswer> answers(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // An error reply counts as answered but not read, since stateBitsIn accepts only a method
    // return.
    if (!replies[i]) continue;
    answers[i].answered = true;
    if (const std::optional<std::uint64_t> states = stateBitsIn(replies[i].get())) {
      answers[i].read = true;
      answers[i].states = *states;
    }
  }
  return answers;
}

}  // namespace selection_helper::atspi
