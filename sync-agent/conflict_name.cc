/*
 * Builds a conflict-copy name by putting a local-time stamp and the first 7 characters of the
 * device id before the extension of the last path component.
 */
#include "conflict_name.h"

namespace orvo::sync {

std::optional<std::string> ConflictName(const std::string& name, const std::string& deviceId, std::time_t when) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // A dot counts only inside the last component: "a.b/c" gets the stamp appended at the end.
  const size_t split = dot != std::string::npos && dot >= start ? dot : name.size();
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, ".sync-conflict-%Y%m%d-%H%M%S-", &local);
  // Syncthing's short id: the first 7 characters of the device id.
  const std::string copy = name.substr(0, split) + stamp + deviceId.substr(0, 7) + name.substr(split);
  // Fails when the last component of the copy exceeds 255 characters.
  if (copy.size() - start > 255) return std::nullopt;
  return copy;
}

}  // namespace orvo::sync
