#include "daemon.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace orvo::sync {

Daemon::Daemon(Agent& agent, Syncthing& eventSource, LocalChanges& changes, DaemonOptions options,
               std::function<void(const std::string&)> log)
    : agent_(agent), events_(eventSource), changes_(changes), options_(options), log_(std::move(log)) {}

void Daemon::Push(Input input) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    inputs_.push_back(std::move(input));
  }
  ready_.notify_one();
}

void Daemon::Wake() { ready_.notify_all(); }

void Daemon::ReadEvents(const std::atomic<bool>& stop) {
  std::int64_t since = 0;
  bool connected = false;
  while (!stop) {
    if (!connected) {
      // A filtered subscription exists from its first request on: make it, then look at
      // everything, so nothing between the two is missed.
      Result<std::vector<Event>> first = events_.Events(0, 0);
      if (!first) {
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait_for(hold, std::chrono::milliseconds(options_.retryMs), [&] { return stop.load(); });
        continue;
      }
      since = first->empty() ? 0 : first->back().id;
      connected = true;
      Push({true, {}, {}});
      continue;
    }
    Result<std::vector<Event>> batch = events_.Events(since, options_.eventTimeoutSeconds);
    if (!batch) {
      if (!stop && log_) log_("lost Syncthing's event stream: " + batch.error());
      connected = false;
      continue;
    }
    if (batch->empty()) continue;
    if (batch->front().id <= since) {
      // Ids started again: Syncthing restarted between two polls.
      connected = false;
      continue;
    }
    since = batch->back().id;
    Push({false, std::move(*batch), {}});
  }
}

void Daemon::ReadChanges(const std::atomic<bool>& stop) {
  while (!stop) {
    std::vector<std::string> paths = changes_.Wait(250);
    if (!paths.empty()) Push({false, {}, std::move(paths)});
  }
}

void Daemon::Run(const std::atomic<bool>& stop) {
  std::thread events([&] { ReadEvents(stop); });
  std::thread changes([&] { ReadChanges(stop); });
  using Clock = std::chrono::steady_clock;
  // The first full pass comes once the event stream is subscribed (its "reconnected"),
  // so no change between the two is missed and no pass is made twice.
  bool fullPassDue = false;
  Clock::time_point nextFullPass = Clock::now() + std::chrono::seconds(options_.fullPassSeconds);
  Clock::time_point nextTick = Clock::now();
  while (!stop) {
    if (fullPassDue && Clock::now() >= nextFullPass) {
      const bool ok = agent_.Reconcile();
      changes_.Watch(agent_.ServedPaths());
      if (ok && log_) {
        // One line per full pass: what an operator (or a test) can wait for.
        log_("reconciled " + std::to_string(agent_.ServedPaths().size()) + " folders, " +
             std::to_string(agent_.NotUploadedCount()) + " files not uploaded yet");
      }
      if (ok && options_.onFullPass) options_.onFullPass();
      fullPassDue = !ok;
      nextFullPass = Clock::now() + (ok ? std::chrono::milliseconds(options_.fullPassSeconds * 1000LL)
                                        : std::chrono::milliseconds(options_.retryMs));
    }
    std::deque<Input> inputs;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      ready_.wait_until(hold, std::min(nextFullPass, Clock::now() + std::chrono::seconds(1)),
                        [&] { return stop.load() || !inputs_.empty(); });
      inputs.swap(inputs_);
    }
    if (stop) break;
    if (Clock::now() >= nextFullPass) fullPassDue = true;
    if (!fullPassDue && Clock::now() >= nextTick) {
      agent_.Tick();
      nextTick = Clock::now() + std::chrono::seconds(2);
    }
    // Everything that queued up while the agent was busy is taken in one go: a peer's many
    // index updates then cost one look at the files not yet uploaded, not one each.
    std::vector<Event> events;
    std::vector<std::string> paths;
    for (Input& input : inputs) {
      if (input.reconnected || std::find(input.paths.begin(), input.paths.end(), "") != input.paths.end()) {
        // The stream started again, or local changes were lost: look at everything.
        fullPassDue = true;
        nextFullPass = Clock::now();
      }
      std::move(input.events.begin(), input.events.end(), std::back_inserter(events));
      std::move(input.paths.begin(), input.paths.end(), std::back_inserter(paths));
    }
    if (fullPassDue) continue;  // the full pass about to run covers it
    if (!events.empty()) {
      agent_.HandleEvents(events);
      changes_.Watch(agent_.ServedPaths());  // the folders may have changed (ConfigSaved)
    }
    if (!paths.empty()) agent_.HandleLocalChanges(paths);
  }
  agent_.Save();
  ready_.notify_all();
  events.join();
  changes.join();
}

}  // namespace orvo::sync
