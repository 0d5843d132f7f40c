#include "platform/atspi/call_failure.h"

#include <array>

namespace selection_helper::atspi {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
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
