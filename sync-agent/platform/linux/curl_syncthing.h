// Syncthing's REST interface over libcurl: one connection kept alive per instance (so one
// instance per thread), a bound on every call, and an early end when `stop` is set.
#pragma once

#include <atomic>
#include <string>

#include "../syncthing.h"
#include "syncthing_config.h"

typedef void CURL;

namespace orvo::sync {

class CurlSyncthing : public Syncthing {
 public:
  // `home` expands "~" in folder paths; `stop` (may be null) ends a waiting call early.
  CurlSyncthing(Endpoint endpoint, std::string home, const std::atomic<bool>* stop);
  ~CurlSyncthing() override;
  CurlSyncthing(const CurlSyncthing&) = delete;
  CurlSyncthing& operator=(const CurlSyncthing&) = delete;

  Result<std::string> MyDeviceId() override;
  Result<std::vector<FolderConfig>> Folders() override;
  Result<std::set<std::string>> ConnectedDevices() override;
  Result<std::optional<FileInfo>> File(const std::string& folder, const std::string& name) override;
  Result<std::set<std::string>> GlobalFiles(const std::string& folder) override;
  Result<std::set<std::string>> Needed(const std::string& folder) override;
  Result<std::set<std::string>> RemoteNeeded(const std::string& folder, const std::string& device) override;
  Result<std::vector<std::string>> Ignores(const std::string& folder) override;
  Status SetIgnores(const std::string& folder, const std::vector<std::string>& lines) override;
  Status Scan(const std::string& folder, const std::string& sub) override;
  Result<std::vector<FolderError>> Errors(const std::string& folder) override;
  Result<std::vector<Event>> Events(std::int64_t since, int timeoutSeconds) override;
  Result<nlohmann::json> DeviceConfigs() override;
  Result<nlohmann::json> FolderConfigJson() override;
  Result<nlohmann::json> Defaults(const std::string& kind) override;
  Status PutDevice(const nlohmann::json& device) override;
  Status PutFolder(const nlohmann::json& folder) override;
  Status RemoveDevice(const std::string& id) override;
  Result<std::map<std::string, PeerState>> Peers() override;
  Result<FolderStatus> FolderState(const std::string& folder) override;
  Result<Completion> RemoteCompletion(const std::string& folder, const std::string& device) override;

  // Where this instance talks to, for a message that says so.
  const std::string& BaseUrl() const { return endpoint_.baseUrl; }

 private:
  struct Reply {
    long status = 0;
    std::string body;
    std::string error;  // transport failure
  };
  Reply Call(const char* method, const std::string& target, const std::string* body, long timeoutMs);
  // Every page of a need list (this device's or a remote one's).
  Result<std::set<std::string>> NeedPages(const std::string& target);
  // The body of a 200 reply, else a failure naming the call.
  Result<std::string> Get(const std::string& target, long timeoutMs = 30000);
  std::string Escape(const std::string& text);
  // A configuration change (PUT or DELETE); succeeds on any 2xx answer.
  Status Change(const char* method, const std::string& target, const std::string* body);

  Endpoint endpoint_;
  std::string home_;
  const std::atomic<bool>* stop_;
  CURL* curl_;
};

}  // namespace orvo::sync
