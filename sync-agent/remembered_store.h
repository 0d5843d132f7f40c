// What the agent remembers between runs, per folder and file: the bytes it last saw and
// whether another device held that version. Saved as one small JSON file, so a restart
// while every peer is offline keeps a true "uploaded" true.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "sync_state.h"

namespace orvo::sync {

using FolderMemory = std::map<std::string, Remembered>;
using Memory = std::map<std::string, FolderMemory>;  // by folder id

std::string SerialiseMemory(const Memory& memory);
// An unreadable file is forgotten, not fatal: the agent then asks Syncthing again.
Memory ParseMemory(const std::optional<std::string>& bytes);

}  // namespace orvo::sync
