#include "platform/atspi/call_failure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace selection_helper::atspi {
namespace {

// Without regard to letter case: the bus daemon, libdbus and GDBus word the same
// failure with different capitals ("Disconnected", "disconnected").
bool contains(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

}  // namespace

CallFailure classifyCallFailure(std::string_view message) {
  // Order matters: "did not receive a reply" may mention a broken connection.
  static constexpr std::array<std::string_view, 4> kTimedOut{
      "Did not receive a reply", "NoReply", "Timeout", "timed out"};
  static constexpr std::array<std::string_view, 6> kBusGone{
      "Not connected", "Disconnected", "NoServer", "Connection refused", "Connection is closed",
      "a11y bus"};
  static constexpr std::array<std::string_view, 9> kObjectGone{
      "Unknown object", "UnknownObject", "No such object", "was not provided by any",
      "ServiceUnknown", "no longer exists", "does not exist", "is not activatable", "defunct"};
  static constexpr std::array<std::string_view, 6> kInterfaceMissing{
      "Unknown method", "UnknownMethod", "No such interface", "UnknownInterface",
      "does not support", "Unknown property"};
  if (containsAny(message, kTimedOut)) return CallFailure::timedOut;
  // The application left the bus mid-call: it is gone, the bus is not.
  if (contains(message, "recipient disconnected")) return CallFailure::objectGone;
  if (containsAny(message, kBusGone)) return CallFailure::busGone;
  if (containsAny(message, kObjectGone)) return CallFailure::objectGone;
  if (containsAny(message, kInterfaceMissing)) return CallFailure::interfaceMissing;
  return CallFailure::other;
}

AXCode codeForFailure(CallFailure failure) {
  switch (failure) {
    case CallFailure::timedOut: return kCannotComplete;
    case CallFailure::objectGone: return kInvalidElement;
    case CallFailure::interfaceMissing: return kAttributeUnsupported;
    case CallFailure::busGone: return kInterfaceDisabled;
    case CallFailure::other: return kFailure;
  }
  return kFailure;
}

}  // namespace selection_helper::atspi
