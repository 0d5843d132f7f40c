// The notification services behind change subscriptions: one dispatcher thread that runs
// tasks in order, a live query over the documents of every container, and a watch on
// the account identity. The Linux implementation lives in linux/, the unit tests put a
// scripted fake in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

using Task = std::function<void()>;
// Runs on the dispatcher thread each time the source has something to report.
using Notice = std::function<void()>;

// A running query or watch. Destroying it (on the dispatcher thread) stops it: no notice
// is given afterwards.
class Observation {
 public:
  virtual ~Observation() = default;
};

// The account identity as one look found it: signed out, or the token's size and bytes.
struct IdentitySnapshot {
  bool present = false;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const IdentitySnapshot&) const = default;
};

// How often a live query reports a burst of changes: the first change after a quiet
// spell opens a window of this length, and one update is posted at its end.
inline constexpr int kQueryBatchingMilliseconds = 500;

class Notifications {
 public:
  virtual ~Notifications() = default;

  // Queues a task for the dispatcher thread (started on first use). Tasks run one at a
  // time, in the order they were posted. Callable from any thread.
  virtual void Post(Task task) = 0;

  // JavaScript thread only: the cloud root, read from the environment now, or nothing
  // when it cannot be known (no home folder).
  virtual std::optional<std::string> CloudRoot() = 0;
  // JavaScript thread only: the identity below `cloudRoot` now. An identity watch starts
  // from what this found when it was called, so a change made after the call returned is
  // reported even when it comes before the watch is in place.
  virtual IdentitySnapshot CurrentIdentity(const std::string& cloudRoot) = 0;

  // The rest is called on the dispatcher thread only. `cloudRoot` is the cloud root as
  // the JavaScript thread found it: the services read no environment themselves.
  //
  // A live query over the Documents folder of every container below the root. `notice`
  // runs once when the initial results are gathered, then once per batch of changes.
  // An empty root (none known) gathers nothing and never changes.
  virtual std::unique_ptr<Observation> StartLiveQuery(const std::string& cloudRoot,
                                                      Notice notice) = 0;
  // Gives `notice` each time the account identity changes, the first time when it is no
  // longer `starting`.
  virtual std::unique_ptr<Observation> WatchIdentity(const std::string& cloudRoot,
                                                     IdentitySnapshot starting, Notice notice) = 0;
};

// The notification services the logic uses: the system's, unless a test put others in
// their place.
Notifications& CurrentNotifications();
// For tests only: nullptr goes back to the system's services.
void OverrideNotificationsForTesting(Notifications* notifications);

}  // namespace orvo::platform
