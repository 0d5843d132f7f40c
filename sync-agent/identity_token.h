// The account token the agent writes to "<root>/.identity": the same bytes for as long
// as this device serves the same folders, so the addon sees no identity change on a
// restart, and different bytes when the device or the folder set changes.
#pragma once

#include <string>
#include <vector>

namespace orvo::sync {

std::string IdentityToken(const std::string& myId, std::vector<std::string> folderIds);

}  // namespace orvo::sync
