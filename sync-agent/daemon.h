// `orvo-sync-agent run`: the agent's main loop. Syncthing's events are read on a thread of
// their own (long polls), local changes on another; the agent itself runs on the calling
// thread only. A lost event stream (Syncthing stopped or restarted: event ids start again
// at 1) is followed by a full pass once Syncthing answers again, and so is every stretch
// of `fullPassSeconds`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent.h"
#include "platform/local_changes.h"
#include "platform/syncthing.h"

namespace orvo::sync {

struct DaemonOptions {
  int fullPassSeconds = 600;
  int retryMs = 2000;
  int eventTimeoutSeconds = 60;
  std::function<void()> onFullPass;  // after each full pass that went through
};

class Daemon {
 public:
  Daemon(Agent& agent, Syncthing& eventSource, LocalChanges& changes, DaemonOptions options,
         std::function<void(const std::string&)> log);
  // Runs until `stop` is set and Wake() called (or the next wake-up of its own).
  void Run(const std::atomic<bool>& stop);
  void Wake();

 private:
  struct Input {
    bool reconnected = false;        // the event stream (re)started: look at everything
    std::vector<Event> events;
    std::vector<std::string> paths;  // local changes; "" means some were lost
  };
  void Push(Input input);
  void ReadEvents(const std::atomic<bool>& stop);
  void ReadChanges(const std::atomic<bool>& stop);

  Agent& agent_;
  Syncthing& events_;
  LocalChanges& changes_;
  DaemonOptions options_;
  std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Input> inputs_;
};

}  // namespace orvo::sync
