// The health record as two files in the agent's state folder: "health.json" (replaced
// whole on each change) and "agent.lock", which a running daemon holds a read lock on
// for its lifetime. A reader only tests for that lock, so a daemon killed by any means
// stops counting as running the moment it is gone, and a stale pid means nothing.
#pragma once

#include <optional>
#include <string>

#include "../agent_health.h"

namespace orvo::sync {

class FileHealthRecord : public HealthRecord {
 public:
  explicit FileHealthRecord(std::string folder) : folder_(std::move(folder)) {}
  ~FileHealthRecord() override;
  FileHealthRecord(const FileHealthRecord&) = delete;
  FileHealthRecord& operator=(const FileHealthRecord&) = delete;

  Status Started() override;
  Status FullPassDone() override;
  AgentHealth Read() override;

 private:
  Status Write();

  std::string folder_;
  int lock_ = -1;
  AgentHealth mine_;
};

// Beside the agent's remembered state: $XDG_STATE_HOME/orvo-sync-agent.
std::optional<std::string> DefaultHealthFolder();

}  // namespace orvo::sync
