// Changes made on disc below the served folders by anyone (the addon's writes, removals
// and download requests above all), so the agent asks Syncthing to scan at once instead
// of waiting for Syncthing's own watcher.
#pragma once

#include <string>
#include <vector>

namespace orvo::sync {

class LocalChanges {
 public:
  virtual ~LocalChanges() = default;
  // Watches these folders and everything below them from now on (replacing the set).
  virtual void Watch(const std::vector<std::string>& folders) = 0;
  // Waits up to `timeoutMs` and gives the paths that changed; an empty path means some
  // changes were lost (look at everything).
  virtual std::vector<std::string> Wait(int timeoutMs) = 0;
};

}  // namespace orvo::sync
