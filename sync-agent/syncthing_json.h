// Syncthing's JSON replies turned into the plain values of the Syncthing interface.
// Anything of the wrong shape is a failure, never a crash: the replies come over a socket.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/syncthing.h"

namespace orvo::sync {

Result<std::string> ParseMyId(const std::string& body);
// `home` expands a leading "~" in folder paths, as Syncthing itself does.
Result<std::vector<FolderConfig>> ParseFolders(const std::string& body, const std::string& home);
// The ids of the connected devices in /rest/system/connections.
Result<std::set<std::string>> ParseConnections(const std::string& body);
Result<FileInfo> ParseFile(const std::string& body);
Result<std::set<std::string>> ParseBrowse(const std::string& body);
// The names in one page of /rest/db/need or /rest/db/remoteneed.
Result<std::vector<std::string>> ParseNeedPage(const std::string& body);
Result<std::vector<FolderError>> ParseErrors(const std::string& body);
Result<std::vector<Event>> ParseEvents(const std::string& body);
Result<std::vector<std::string>> ParseIgnoreLines(const std::string& body);
std::string IgnoreLinesBody(const std::vector<std::string>& lines);

// A string member of a JSON value from outside, or "" when absent, of another type, or
// when `object` is no object: a reply of the wrong shape never throws.
std::string JsonString(const nlohmann::json& object, const char* key);
// Any JSON object or array (a configuration reply); `what` names it in the failure.
Result<nlohmann::json> ParseJson(const std::string& body, const std::string& what);
// /rest/system/connections, with last-seen times from /rest/stats/device.
Result<std::map<std::string, PeerState>> ParsePeers(const std::string& connections, const std::string& stats);
Result<FolderStatus> ParseFolderStatus(const std::string& body);
Result<Completion> ParseCompletion(const std::string& body);

// RFC 3339 time with optional fraction and offset, in nanoseconds since the epoch.
std::optional<std::int64_t> ParseTimeNs(const std::string& text);

}  // namespace orvo::sync
