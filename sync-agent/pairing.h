// Pairing this device with another one: the whole cloud root becomes one Syncthing
// folder shared with it, under an id every device derives the same way, with the
// settings the sync protocol needs (send-receive, conflict copies kept, extended
// attributes not synced, the watcher on). Unpairing stops sharing it and deletes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/syncthing.h"

namespace orvo::sync {

// The folder id of the cloud root on every device: nobody types it, so it always matches.
inline constexpr const char* kCloudFolderId = "orvo-cloud-documents";

struct PairRequest {
  std::string myId;
  std::string device;  // as typed; checked here
  std::optional<std::string> name;
  std::optional<std::string> address;  // tcp://HOST:PORT, when discovery cannot find it
  std::string cloudRoot;               // absolute
};

struct Paired {
  std::string device;  // canonical
  bool deviceAdded = false;
  bool folderAdded = false;
};

Result<Paired> Pair(Syncthing& syncthing, const PairRequest& request);

struct Unpaired {
  std::string device;                  // canonical
  std::vector<std::string> unshared;   // the cloud folders no longer shared with it
  bool deviceRemoved = false;          // false while a folder outside the cloud still is
};

// `rounds`: how often it was undone by another change already (the caller leaves it 0).
Result<Unpaired> Unpair(Syncthing& syncthing, const std::string& myId, const std::string& device,
                        const std::string& cloudRoot, int rounds = 0);

// How far the first exchange with a paired device is.
struct Exchange {
  bool connected = false;
  bool done = false;  // nothing left to fetch or send, and the device's index is here
  std::int64_t fetchItems = 0, fetchBytes = 0;
  std::int64_t sendItems = 0, sendBytes = 0;
};

Result<Exchange> ExchangeWith(Syncthing& syncthing, const std::string& device);
// One line for a person: "connected; fetching 3 files (1.2 MB), sending 0 files (0 B)".
std::string DescribeExchange(const Exchange& exchange);
std::string HumanBytes(std::int64_t bytes);

}  // namespace orvo::sync
