/*
 * Builds the token from the device id and the folder ids. The ids are sorted and de-duplicated
 * first, so their order and any repeats never change the bytes.
 */
#include "identity_token.h"

#include <algorithm>

namespace orvo::sync {

std::string IdentityToken(const std::string& myId, std::vector<std::string> folderIds) {
  std::sort(folderIds.begin(), folderIds.end());
  folderIds.erase(std::unique(folderIds.begin(), folderIds.end()), folderIds.end());
  std::string token = "orvo-sync-agent 1\ndevice " + myId + "\n";
  for (const std::string& id : folderIds) token += "folder " + id + "\n";
  return token;
}

}  // namespace orvo::sync
