// The configuration, connection and progress calls of CurlSyncthing: what pairing and
// the status report need.
#include "../../syncthing_json.h"
#include "curl_syncthing.h"

namespace orvo::sync {

// A failed Get is passed back with its message unchanged; a 200 body is parsed as JSON, and the
// label names the list in any parse error.
Result<nlohmann::json> CurlSyncthing::DeviceConfigs() {
  Result<std::string> body = Get("/rest/config/devices");
  if (!body) return Failure{body.error()};
  return ParseJson(*body, "Syncthing's device list");
}

Result<nlohmann::json> CurlSyncthing::FolderConfigJson() {
  Result<std::string> body = Get("/rest/config/folders");
  if (!body) return Failure{body.error()};
  return ParseJson(*body, "Syncthing's folder list");
}

Result<nlohmann::json> CurlSyncthing::Defaults(const std::string& kind) {
  // The kind is escaped only in the path; the error label uses it as given.
  Result<std::string> body = Get("/rest/config/defaults/" + Escape(kind));
  if (!body) return Failure{body.error()};
  return ParseJson(*body, "Syncthing's " + kind + " defaults");
}

Status CurlSyncthing::PutDevice(const nlohmann::json& device) {
  const std::string body = device.dump();
  // The path's id is read from the object's own "deviceID" field, so the target and the body name
  // the same device; the whole object is sent as the body, and any 2xx answer counts as success.
  return Change("PUT", "/rest/config/devices/" + Escape(JsonString(device, "deviceID")), &body);
}

Status CurlSyncthing::PutFolder(const nlohmann::json& folder) {
  const std::string body = folder.dump();
  return Change("PUT", "/rest/config/folders/" + Escape(JsonString(folder, "id")), &body);
}

Status CurlSyncthing::RemoveDevice(const std::string& id) {
  // No body goes with a DELETE, hence the null pointer.
  return Change("DELETE", "/rest/config/devices/" + Escape(id), nullptr);
}

Result<std::map<std::string, PeerState>> CurlSyncthing::Peers() {
  Result<std::string> connections = Get("/rest/system/connections");
  if (!connections) return Failure{connections.error()};
  // Only the connections are required: if the statistics call fails, an empty string goes to
  // ParsePeers in its place, and the peer list is still returned.
  Result<std::string> stats = Get("/rest/stats/device");
  return ParsePeers(*connections, stats ? *stats : "");
}

Result<FolderStatus> CurlSyncthing::FolderState(const std::string& folder) {
  Result<std::string> body = Get("/rest/db/status?folder=" + Escape(folder));
  if (!body) return Failure{body.error()};
  return ParseFolderStatus(*body);
}

Result<Completion> CurlSyncthing::RemoteCompletion(const std::string& folder, const std::string& device) {
  // Both values are escaped because they travel as query parameters.
  Result<std::string> body = Get("/rest/db/completion?folder=" + Escape(folder) + "&device=" + Escape(device));
  if (!body) return Failure{body.error()};
  return ParseCompletion(*body);
}

}  // namespace orvo::sync
