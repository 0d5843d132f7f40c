/*
 * Turns what Syncthing reports for a file, together with what the agent remembered, into
 * attributes and new memory. Decide is the main path: it checks that the index matches the bytes
 * on disc, compares local and global versions by VersionKey, and then calls HeldElsewhere.
 * HeldNowElsewhere applies the stricter test that deleting a copy rests on. AttributesMatch tells
 * whether anything needs writing at all.
 */
#include "sync_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace orvo::sync {
namespace {

// Syncthing's stand-in id for this device in some replies.
constexpr const char* kLocalDeviceId = "7777777-777777N-7777777-777777N-7777777-777777N-7777777-77777Q4";

bool Contains(std::string text, const char* part) {
  // Only the text is lowered, so each part passed in must already be lower case.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find(part) != std::string::npos;
}

}  // namespace

bool HeldElsewhere(const FileInfo& info, const std::string& myId, bool peerConnected, bool seenHeldBefore) {
  // An absent availability list and an empty one both mean that no device is known to hold the
  // file now.
  if (info.availability && std::any_of(info.availability->begin(), info.availability->end(), [&](const std::string& id) {
        return id != myId && id != kLocalDeviceId;
      })) {
    return true;
  }
  // With no device listed: seen held before and no peer connected gives true, while the same with
  // a peer connected gives false.
  return seenHeldBefore && !peerConnected;
}

namespace {

// Each "<device>:<counter>" of a version, by device.
std::map<std::string, unsigned long long> Counters(const std::vector<std::string>& version) {
  std::map<std::string, unsigned long long> counters;
  for (const std::string& counter : version) {
    // Splits at the last ':'. Entries without one are skipped, a non-numeric counter reads as 0,
    // and a repeated device keeps its last counter.
    const size_t colon = counter.rfind(':');
    if (colon == std::string::npos) continue;
    counters[counter.substr(0, colon)] = std::strtoull(counter.c_str() + colon + 1, nullptr, 10);
  }
  return counters;
}

// Whether `later` has every counter of the version whose key is `key`, at least as high.
bool Includes(const std::vector<std::string>& later, const std::string& key) {
  std::vector<std::string> earlier;
  // Undoes VersionKey's joining: "A:3,B:1" gives "A:3" and "B:1", and then ["A:4","B:1","C:2"]
  // includes it while ["A:2","B:5"] does not. An empty key gives one empty piece, which Counters
  // skips.
  for (size_t start = 0; start <= key.size();) {
    const size_t comma = std::min(key.find(',', start), key.size());
    earlier.push_back(key.substr(start, comma - start));
    start = comma + 1;
  }
  const std::map<std::string, unsigned long long> have = Counters(later);
  for (const auto& [device, counter] : Counters(earlier)) {
    auto found = have.find(device);
    if (found == have.end() || found->second < counter) return false;
  }
  return true;
}

}  // namespace

bool HeldNowElsewhere(const FileInfo& info, const std::string& version, const std::string& myId, bool orLaterEdit) {
  // Passing peerConnected true and seenHeldBefore false leaves only a device listed now as proof;
  // memory never counts here.
  if (version.empty() || !HeldElsewhere(info, myId, true, false)) return false;
  return VersionKey(info.global.version) == version || (orLaterEdit && Includes(info.global.version, version));
}

std::string VersionKey(const std::vector<std::string>& version) {
  // Sorting makes the key independent of the order in which counters are listed: ["B:1","A:3"] and
  // ["A:3","B:1"] both give "A:3,B:1".
  std::vector<std::string> sorted = version;
  std::sort(sorted.begin(), sorted.end());
  std::string key;
  for (const std::string& counter : sorted) {
    if (!key.empty()) key.push_back(',');
    key += counter;
  }
  return key;
}

Decision Decide(const DiskFile& disk, const std::optional<FileInfo>& info,
                const std::optional<Remembered>& before, const std::string& myId, bool peerConnected,
                const std::optional<std::int64_t>& uploadError) {
  Decision decision;
  decision.state.uploadError = uploadError;
  // The memory starts as the current disk bytes with no version and not uploaded, so each early
  // return below drops any earlier proof of upload.
  decision.remembered = {disk.inode, disk.size, disk.mtimeNs, "", false};
  const bool sameBytesAsBefore = before && before->inode == disk.inode && before->size == disk.size &&
                                 before->mtimeNs == disk.mtimeNs;
  // Ignored entries never ask for a scan, while a missing, deleted or versionless one does.
  if (!info || info->local.deleted || info->local.ignored || info->local.version.empty()) {
    // Not indexed yet (or indexed as gone): Syncthing has still to see these bytes.
    decision.needsScan = !info || !info->local.ignored;
    return decision;
  }
  // The index's size and modification time must equal those on disc; otherwise the bytes changed
  // after indexing and nothing is known of them.
  const bool indexed = info->local.size == disk.size && info->local.modifiedNs == disk.mtimeNs;
  if (!indexed) {
    decision.needsScan = true;
    return decision;
  }
  const std::string version = VersionKey(info->local.version);
  decision.remembered.version = version;
  // Memory counts only for the very same bytes (inode, size, time), the same version and an
  // earlier uploaded verdict.
  const bool knownHeld = sameBytesAsBefore && before->version == version && before->uploaded;
  const bool current = VersionKey(info->global.version) == version;
  if (current) {
    decision.remembered.uploaded = HeldElsewhere(*info, myId, peerConnected, knownHeld);
  } else {
    // A newer version is on its way; what is here was held before or not.
    decision.state.status = "downloaded";
    // Availability speaks of the global version, not this one, so only memory can show this
    // version held, and only while no connected peer could contradict it.
    decision.remembered.uploaded = knownHeld && !peerConnected;
  }
  decision.state.uploaded = decision.remembered.uploaded;
  return decision;
}

std::int64_t UploadErrorCode(const std::string& message) {
  if (Contains(message, "no space left") || Contains(message, "insufficient space") ||
      Contains(message, "disk quota") || Contains(message, "free space")) {
    // Matching ignores case, so "No space left on device" gives 640.
    return 640;
  }
  return 4355;
}

bool AttributesMatch(const DiskFile& disk, const SyncState& state) {
  const bool statusMatches = state.status ? disk.status == state.status
                                          : (!disk.status || disk.status == std::string("current"));
  // A false uploaded needs the attribute to be absent; a stored "0" counts as a mismatch.
  const bool uploadedMatches = state.uploaded ? disk.uploaded == std::string("1") : !disk.uploaded;
  const bool errorMatches = state.uploadError ? disk.uploadError == std::to_string(*state.uploadError)
                                              : !disk.uploadError;
  // A pending download request that the state clears always counts as a mismatch.
  return statusMatches && uploadedMatches && errorMatches &&
         !(state.clearDownloadRequest && disk.downloadRequested);
}

}  // namespace orvo::sync
