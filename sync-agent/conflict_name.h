// The name Syncthing gives a conflict copy, so a copy the agent keeps is one users and
// Syncthing treat as they treat Syncthing's own: "<base>.sync-conflict-<YYYYMMDD>-<HHMMSS>-<short device id><ext>".
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace orvo::sync {

// `name` is folder-relative ("a/b/report.txt"); the extension is what follows the last
// dot of the last component (its whole self for ".profile"), the time local as
// Syncthing's. Nothing when the copy's last component would not fit in 255 bytes.
std::optional<std::string> ConflictName(const std::string& name, const std::string& deviceId, std::time_t when);

}  // namespace orvo::sync
