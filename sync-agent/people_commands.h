// The commands a person runs to set up and look at syncing: `id`, `pair`, `unpair` and
// `status`. Each prints its result on stdout and one line on stderr when it fails.
#pragma once

#include <string>

#include "command_line.h"
#include "platform/linux/curl_syncthing.h"

namespace orvo::sync {

int IdCommand(CurlSyncthing& syncthing);
int PairCommand(CurlSyncthing& syncthing, const std::string& device, const PeopleOptions& options);
int UnpairCommand(CurlSyncthing& syncthing, const std::string& device);
int StatusCommand(CurlSyncthing& syncthing, const PeopleOptions& options);

}  // namespace orvo::sync
