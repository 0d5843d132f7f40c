// Watches the account identity: "<root>/.identity" created, removed, renamed over, or
// rewritten with other bytes. Identical bytes are no change. Works while the root does
// not exist yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../notifications.h"
#include "inotify.h"
#include "root_anchor.h"

namespace orvo::platform::linux_impl {

class IdentityWatch final : public Observation {
 public:
  // `starting`: the identity when the caller asked for the watch.
  IdentityWatch(EventLoop& loop, std::string cloudRoot, IdentitySnapshot starting, Notice notice,
                int pollMilliseconds = 2000);
  ~IdentityWatch() override;

  // Places the watches, then compares the identity with the starting one. Dispatcher thread.
  void Start();

  // Signed out (no identity), or the identity's size and bytes (up to a bound). Any thread.
  static IdentitySnapshot Read(const std::string& root);

 private:
  using Identity = IdentitySnapshot;
  void OnEvent(const inotify_event& event);
  // Compares at once: the file was just closed after writing, created, removed or moved.
  void Recheck();
  // Compares once no writer seems to be at work on the file: a look not caused by the
  // file's own close can find a rewrite in place half done (truncated, not yet written).
  void RecheckWhenSettled();
  void OnSettled();
  void WatchOrPoll();

  std::string root_;
  Notice notice_;
  int pollMilliseconds_;
  Inotify inotify_;
  RootAnchor anchor_;
  Timer poll_;
  Timer settle_;
  int settleRounds_ = 0;  // 0: no settling look pending
  Identity current_;
  bool polling_ = false;
};

}  // namespace orvo::platform::linux_impl
