// One writer at a time in a desktop session: a run that writes into an input holds an
// exclusive lock on a file in the user's runtime folder from before it checks the
// input until it ends, so two requests never both find the original text and both
// write. The lock goes with the process, however it ends.
#pragma once

#include <chrono>
#include <string>

#include "platform/platform.h"

namespace selection_helper {

class WriteTurn {
 public:
  WriteTurn() = default;
  WriteTurn(WriteTurnState state, int fd) : state_(state), fd_(fd) {}
  WriteTurn(WriteTurn&& other) noexcept;
  WriteTurn& operator=(WriteTurn&& other) noexcept;
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  ~WriteTurn();

  WriteTurnState state() const { return state_; }

 private:
  WriteTurnState state_ = WriteTurnState::noSafePlace;
  int fd_ = -1;
};

// The runtime folder: XDG_RUNTIME_DIR, else /run/user/UID; empty when neither is set.
std::string runtimeFolder();

// Waits until `deadline` for the turn, with the lock file `selection-helper.write-lock`
// in `folder`. The folder must be a directory of this user that no one else may
// write into; the lock file a regular file of this user with one link, that only the
// user may write. Never follows a link.
WriteTurn takeWriteTurn(const std::string& folder, std::chrono::steady_clock::time_point deadline);

}  // namespace selection_helper
