/*
 * Turns the bodies of Syncthing's REST replies into the agent's types, and builds the one body
 * sent back, the ignore list. Each parser first runs Parse, which does not throw, and then reads
 * fields through String, Bool, Integer or Number. These fall back to an empty string, false or
 * zero on a missing or mistyped field. A reply that is not JSON, or not of the expected shape,
 * becomes a Failure, while bad entries inside it are skipped. ParseTimeNs serves both the index
 * entries and the peers' last-seen times.
 */
#include "syncthing_json.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace orvo::sync {
namespace {

using nlohmann::json;

std::optional<json> Parse(const std::string& body) {
  // With exceptions off, invalid JSON yields a discarded value instead of throwing.
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string String(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Bool(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::int64_t Integer(const json& object, const char* key) {
  auto it = object.find(key);
  // Only integer JSON numbers are read; 12.5 or "12" gives 0.
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

bool IsDirectoryType(const std::string& type) {
  return type.find("DIRECTORY") != std::string::npos || type == "directory";
}

IndexEntry Entry(const json& object) {
  IndexEntry entry;
  // A non-object leaves an empty version, which Decide treats as not yet indexed.
  if (!object.is_object()) return entry;
  if (auto it = object.find("version"); it != object.end() && it->is_array()) {
    for (const json& counter : *it) {
      if (counter.is_string()) entry.version.push_back(counter.get<std::string>());
    }
  }
  entry.deleted = Bool(object, "deleted");
  entry.ignored = Bool(object, "ignored");
  entry.invalid = Bool(object, "invalid");
  entry.directory = IsDirectoryType(String(object, "type"));
  entry.size = Integer(object, "size");
  entry.modifiedNs = ParseTimeNs(String(object, "modified"));
  return entry;
}

// Succeeds only when exactly `count` characters form the number: "2x" read as two digits fails
// because parsing stops at the x.
bool Digits(const std::string& text, size_t from, size_t count, int& out) {
  if (from + count > text.size()) return false;
  auto [end, ec] = std::from_chars(text.data() + from, text.data() + from + count, out);
  return ec == std::errc() && end == text.data() + from + count;
}

void Flatten(const json& entries, const std::string& prefix, std::set<std::string>& out, int depth) {
  // The depth cap bounds the recursion on deeply nested trees; deeper levels are dropped.
  if (!entries.is_array() || depth > 4096) return;
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string name = String(entry, "name");
    // A nameless entry is skipped along with its whole subtree.
    if (name.empty()) continue;
    // A file "b.md" in directory "a" under "docs" becomes "docs/a/b.md"; directories themselves
    // are never added.
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (IsDirectoryType(String(entry, "type"))) {
      if (auto it = entry.find("children"); it != entry.end()) Flatten(*it, path, out, depth + 1);
    } else {
      out.insert(path);
    }
  }
}

}  // namespace

std::optional<std::int64_t> ParseTimeNs(const std::string& text) {
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  int year, month, day, hour, minute, second;
  // The shortest valid text, "2006-01-02T15:04:05Z", is 20 characters, so after the size check
  // every fixed index up to 19 exists.
  if (text.size() < 20 || !Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) ||
      text[16] != ':' || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  size_t at = 19;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    int digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // Digits past the ninth are read and dropped: ".5" scales to 500000000 ns, and ".1234567891"
      // keeps 123456789.
      if (digits < 9) fraction = fraction * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) fraction *= 10;
  }
  std::int64_t offset = 0;
  // The zone must end the text: either "Z" as its last character, or "+hh:mm" or "-hh:mm" as its
  // last six.
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
    offset = 0;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int oh, om;
    if (!Digits(text, at + 1, 2, oh) || !Digits(text, at + 4, 2, om)) return std::nullopt;
    // The offset is subtracted below: "10:00:00+02:00" has an offset of 7200 and is 08:00 UTC.
    offset = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC, so the machine's local time zone plays no part.
  const std::int64_t seconds = static_cast<std::int64_t>(timegm(&parts)) - offset;
  return seconds * 1'000'000'000 + fraction;
}

Result<std::string> ParseMyId(const std::string& body) {
  auto value = Parse(body);
  // A missing or empty id is a failure, so a returned id is never empty.
  if (!value || !value->is_object() || String(*value, "myID").empty()) {
    return Failure{"Syncthing's status has no device id"};
  }
  return String(*value, "myID");
}

Result<std::vector<FolderConfig>> ParseFolders(const std::string& body, const std::string& home) {
  auto value = Parse(body);
  if (!value || !value->is_array()) return Failure{"Syncthing's folder list is not a JSON array"};
  std::vector<FolderConfig> folders;
  for (const json& item : *value) {
    if (!item.is_object()) continue;
    FolderConfig folder;
    folder.id = String(item, "id");
    folder.path = String(item, "path");
    // Only "~" and "~/..." are expanded: with home "/home/u", "~/Sync" becomes "/home/u/Sync",
    // while a form like "~x" is kept as it is.
    if (folder.path == "~" || folder.path.starts_with("~/")) folder.path = home + folder.path.substr(1);
    folder.type = String(item, "type");
    folder.paused = Bool(item, "paused");
    folder.maxConflicts = static_cast<int>(Integer(item, "maxConflicts"));
    if (auto it = item.find("devices"); it != item.end() && it->is_array()) {
      for (const json& device : *it) {
        if (device.is_object() && !String(device, "deviceID").empty()) {
          folder.devices.push_back(String(device, "deviceID"));
        }
      }
    }
    // Entries without an id or a path are dropped, so callers always get both.
    if (!folder.id.empty() && !folder.path.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

Result<FileInfo> ParseFile(const std::string& body) {
  auto value = Parse(body);
  if (!value || !value->is_object()) return Failure{"Syncthing's file entry is not a JSON object"};
  FileInfo info;
  if (auto it = value->find("local"); it != value->end()) info.local = Entry(*it);
  if (auto it = value->find("global"); it != value->end()) info.global = Entry(*it);
  // An absent list stays nothing, while a present one becomes a vector that is empty when no entry
  // had an id.
  if (auto it = value->find("availability"); it != value->end() && it->is_array()) {
    std::vector<std::string> devices;
    for (const json& device : *it) {
      if (device.is_object() && !String(device, "id").empty()) devices.push_back(String(device, "id"));
    }
    info.availability = std::move(devices);
  }
  return info;
}

Result<std::set<std::string>> ParseConnections(const std::string& body) {
  auto value = Parse(body);
  if (!value || !value->is_object()) return Failure{"Syncthing's connections are not a JSON object"};
  std::set<std::string> connected;
  if (auto it = value->find("connections"); it != value->end() && it->is_object()) {
    for (const auto& [id, connection] : it->items()) {
      // Only devices whose connected is true are kept; a listed but disconnected device is left
      // out.
      if (connection.is_object() && Bool(connection, "connected")) connected.insert(id);
    }
  }
  return connected;
}

Result<std::set<std::string>> ParseBrowse(const std::string& body) {
  auto value = Parse(body);
  if (!value) return Failure{"Syncthing's folder tree is not JSON"};
  std::set<std::string> names;
  // Any JSON is accepted, and a top level that is not an array gives an empty set.
  Flatten(*value, "", names, 0);
  return names;
}

Result<std::vector<std::string>> ParseNeedPage(const std::string& body) {
  auto value = Parse(body);
  if (!value || !value->is_object()) return Failure{"Syncthing's need list is not a JSON object"};
  std::vector<std::string> names;
  // /rest/db/need splits its page in three lists; /rest/db/remoteneed has one.
  for (const char* list : {"progress", "queued", "rest", "files"}) {
    auto it = value->find(list);
    if (it == value->end() || !it->is_array()) continue;
    // The lists are appended in this order and not de-duplicated, so a name found in two lists
    // appears twice.
    for (const json& file : *it) {
      if (file.is_object() && !String(file, "name").empty()) names.push_back(String(file, "name"));
    }
  }
  return names;
}

Result<std::vector<FolderError>> ParseErrors(const std::string& body) {
  auto value = Parse(body);
  if (!value || !value->is_object()) return Failure{"Syncthing's folder errors are not a JSON object"};
  std::vector<FolderError> errors;
  if (auto it = value->find("errors"); it != value->end() && it->is_array()) {
    for (const json& error : *it) {
      // Missing path or message fields become empty strings; the status report reads an empty path
      // as folder-wide.
      if (error.is_object()) errors.push_back({String(error, "path"), String(error, "error")});
    }
  }
  return errors;
}

Result<std::vector<Event>> ParseEvents(const std::string& body) {
  auto value = Parse(body);
  if (!value) return Failure{"Syncthing's events are not JSON"};
  std::vector<Event> events;
  // Any other non-array value is treated the same way, rather than as a failure.
  if (!value->is_array()) return events;  // null: none
  for (const json& item : *value) {
    if (!item.is_object()) continue;
    Event event;
    event.id = Integer(item, "id");
    event.type = String(item, "type");
    // The data is kept as raw JSON; an event without it leaves data at its default, and a missing
    // id reads as 0.
    if (auto it = item.find("data"); it != item.end()) event.data = *it;
    events.push_back(std::move(event));
  }
  return events;
}

Result<std::vector<std::string>> ParseIgnoreLines(const std::string& body) {
  auto value = Parse(body);
  if (!value || !value->is_object()) return Failure{"Syncthing's ignore list is not a JSON object"};
  std::vector<std::string> lines;
  if (auto it = value->find("ignore"); it != value->end() && it->is_array()) {
    for (const json& line : *it) {
      if (line.is_string()) lines.push_back(line.get<std::string>());
    }
  }
  return lines;
}

std::string IgnoreLinesBody(const std::vector<std::string>& lines) {
  // The inverse of ParseIgnoreLines: ["a"] becomes {"ignore":["a"]}, and an empty list becomes
  // {"ignore":[]}.
  return json{{"ignore", lines}}.dump();
}


namespace {

double Number(const json& object, const char* key) {
  auto it = object.find(key);
  // Accepts integers and floats alike, returned as a double.
  return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

// Syncthing says "never" with the zero time of Go or of Unix.
std::optional<std::int64_t> SeenAt(const std::string& text) {
  std::optional<std::int64_t> at = ParseTimeNs(text);
  if (!at || *at <= 0) return std::nullopt;
  return at;
}

}  // namespace

std::string JsonString(const nlohmann::json& object, const char* key) {
  // Guards against a non-object, such as an array element that is a plain string.
  return object.is_object() ? String(object, key) : std::string();
}

Result<nlohmann::json> ParseJson(const std::string& body, const std::string& what) {
  auto value = Parse(body);
  // Scalars are refused as well as invalid text: with what "Device list", a bare 42 fails as
  // "Device list is not JSON".
  if (!value || !(value->is_object() || value->is_array())) return Failure{what + " is not JSON"};
  return *value;
}

Result<std::map<std::string, PeerState>> ParsePeers(const std::string& connections, const std::string& stats) {
  auto value = Parse(connections);
  // The connections object is required, unlike the statistics below.
  if (!value || !value->is_object() || !value->contains("connections") || !(*value)["connections"].is_object()) {
    return Failure{"Syncthing's connection list is not a JSON object"};
  }
  std::map<std::string, PeerState> peers;
  for (const auto& [id, item] : (*value)["connections"].items()) {
    if (!item.is_object()) continue;
    PeerState& peer = peers[id];
    peer.connected = Bool(item, "connected");
    // An address is stored only for a connected peer.
    if (peer.connected) peer.address = String(item, "address");
  }
  // The statistics only add when a device was seen; a reply without them changes nothing.
  if (auto seen = Parse(stats); seen && seen->is_object()) {
    for (const auto& [id, item] : seen->items()) {
      auto peer = peers.find(id);
      // Only ids already in the connection list get a time; a statistics entry for any other id is
      // ignored.
      if (peer != peers.end() && item.is_object()) peer->second.lastSeenNs = SeenAt(String(item, "lastSeen"));
    }
  }
  return peers;
}

Result<FolderStatus> ParseFolderStatus(const std::string& body) {
  auto value = Parse(body);
  if (!value || !value->is_object()) return Failure{"Syncthing's folder status is not a JSON object"};
  FolderStatus status;
  status.state = String(*value, "state");
  status.error = String(*value, "error");
  // Missing counts read as 0, as does any count that is not an integer.
  status.needItems = Integer(*value, "needTotalItems");
  status.needBytes = Integer(*value, "needBytes");
  status.globalItems = Integer(*value, "globalTotalItems");
  status.globalBytes = Integer(*value, "globalBytes");
  return status;
}

Result<Completion> ParseCompletion(const std::string& body) {
  auto value = Parse(body);
  if (!value || !value->is_object()) return Failure{"Syncthing's completion is not a JSON object"};
  Completion completion;
  // The completion percentage may be fractional, so it is read with Number rather than Integer.
  completion.percent = Number(*value, "completion");
  completion.needItems = Integer(*value, "needItems");
  completion.needBytes = Integer(*value, "needBytes");
  completion.remoteState = String(*value, "remoteState");
  return completion;
}

}  // namespace orvo::sync
