// Where the running Syncthing listens and its API key, from its config.xml.
#pragma once

#include <optional>
#include <string>

#include "../../result.h"

namespace orvo::sync {

struct Endpoint {
  std::string baseUrl;     // "http://127.0.0.1:8384", or "http://localhost" over a socket
  std::string unixSocket;  // a socket path, when the GUI listens on one
  bool abstractSocket = false;
  std::string apiKey;
  std::string caFile;  // Syncthing's own certificate, for an https address
};

// `home` is the folder config.xml is in (its https-cert.pem is trusted for https).
Result<Endpoint> ParseGuiConfig(const std::string& xml, const std::string& home);

// The folder holding config.xml: `given`, else $XDG_STATE_HOME/syncthing, else
// $XDG_CONFIG_HOME/syncthing (each with its usual fallback under the home folder).
Result<std::string> FindSyncthingHome(const std::optional<std::string>& given);

}  // namespace orvo::sync
