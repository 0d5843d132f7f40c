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
  IdentityWatch(EventLoop& loop, std::string cloudRoot, Notice notice, int pollMilliseconds = 2000);
  ~IdentityWatch() override;

  // Reads the current identity and places the watches. Dispatcher thread.
  void Start();

 private:
  // Signed out (no identity), or the identity's size and bytes (up to a bound).
  struct Identity {
    bool present = false;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Identity&) const = default;
  };
  static Identity Read(const std::string& root);
  void OnEvent(const inotify_event& event);
  void Recheck();
  void WatchOrPoll();

  std::string root_;
  Notice notice_;
  int pollMilliseconds_;
  Inotify inotify_;
  RootAnchor anchor_;
  Timer poll_;
  Identity current_;
  bool polling_ = false;
};

}  // namespace orvo::platform::linux_impl
