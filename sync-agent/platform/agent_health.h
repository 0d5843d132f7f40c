// The running daemon's own small record: that it runs, since when, and when its last
// full pass ended, for `status` to read from another process.
#pragma once

#include <cstdint>
#include <optional>

#include "../result.h"

namespace orvo::sync {

struct AgentHealth {
  bool running = false;
  std::optional<int> pid;
  std::optional<std::int64_t> startedNs;       // nanoseconds since the epoch
  std::optional<std::int64_t> lastFullPassNs;  // kept across restarts
};

class HealthRecord {
 public:
  virtual ~HealthRecord() = default;
  // The daemon: it runs from now on, for as long as this record lives.
  virtual Status Started() = 0;
  virtual Status FullPassDone() = 0;
  // Anyone: what the daemon last recorded, and whether one runs now.
  virtual AgentHealth Read() = 0;
};

}  // namespace orvo::sync
