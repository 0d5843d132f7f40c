// Local changes through inotify: one watch per folder, added for new folders as they
// appear (and what they already hold reported), a lost queue reported as such.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../local_changes.h"

namespace orvo::sync {

class InotifyChanges : public LocalChanges {
 public:
  InotifyChanges();
  ~InotifyChanges() override;
  InotifyChanges(const InotifyChanges&) = delete;
  InotifyChanges& operator=(const InotifyChanges&) = delete;

  void Watch(const std::vector<std::string>& folders) override;  // any thread
  std::vector<std::string> Wait(int timeoutMs) override;         // one thread

 private:
  void AddTree(const std::string& dir, std::vector<std::string>* found, int depth);
  void Reset();

  std::mutex mutex_;
  int fd_ = -1;
  std::vector<std::string> folders_;
  std::map<int, std::string> watches_;
  bool lost_ = false;
};

}  // namespace orvo::sync
