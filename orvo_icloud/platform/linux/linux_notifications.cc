// The Linux notification services: the dispatcher thread's loop, the inotify live query
// and the identity watch.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "../notifications.h"
#include "cloud_layout.h"
#include "event_loop.h"
#include "identity_watch.h"
#include "live_query.h"

namespace orvo::platform {
namespace linux_impl {
namespace {

// The live queries of the process over one cloud root share one walk and one set of
// watches: each is a listener of the shared query, called whenever it reports. So a
// thousand queries gather once and cost what one costs. Dispatcher thread only.
struct SharedQuery {
  std::string root;
  std::unique_ptr<LiveQuery> query;
  std::map<std::uint64_t, Notice> listeners;
  std::uint64_t nextListener = 1;

  void Report() {
    // A copy: a listener's call only queues, but the set may change under a later one.
    const std::map<std::uint64_t, Notice> now = listeners;
    for (const auto& [id, notice] : now) notice();
  }
};

std::map<std::string, std::unique_ptr<SharedQuery>>& SharedQueries() {
  static auto* queries = new std::map<std::string, std::unique_ptr<SharedQuery>>();
  return *queries;
}

// One query's share; ending the last one stops the shared query.
class QueryListener final : public Observation {
 public:
  QueryListener(SharedQuery& shared, std::uint64_t id) : shared_(shared), id_(id) {}
  ~QueryListener() override {
    shared_.listeners.erase(id_);
    if (shared_.listeners.empty()) SharedQueries().erase(shared_.root);
  }

 private:
  SharedQuery& shared_;
  std::uint64_t id_;
};

class LinuxNotifications final : public Notifications {
 public:
  void Post(Task task) override { EventLoop::Instance().Post(std::move(task)); }

  std::optional<std::string> CloudRoot() override { return linux_impl::CloudRoot(); }

  std::unique_ptr<Observation> StartLiveQuery(const std::string& cloudRoot, Notice notice) override {
    std::unique_ptr<SharedQuery>& shared = SharedQueries()[cloudRoot];
    if (shared) {
      // Gathered already, and watching since: this query's gathering is finished now.
      const std::uint64_t id = shared->nextListener++;
      shared->listeners.emplace(id, notice);
      notice();
      return std::make_unique<QueryListener>(*shared, id);
    }
    shared = std::make_unique<SharedQuery>();
    SharedQuery* raw = shared.get();
    raw->root = cloudRoot;
    raw->query = std::make_unique<LiveQuery>(EventLoop::Instance(), cloudRoot,
                                             [raw] { raw->Report(); }, LiveQuery::Options{});
    const std::uint64_t id = raw->nextListener++;
    raw->listeners.emplace(id, std::move(notice));
    auto listener = std::make_unique<QueryListener>(*raw, id);
    raw->query->Start();  // its gathering-finished report reaches this first listener
    return listener;
  }

  IdentitySnapshot CurrentIdentity(const std::string& cloudRoot) override {
    return IdentityWatch::Read(cloudRoot);
  }

  std::unique_ptr<Observation> WatchIdentity(const std::string& cloudRoot, IdentitySnapshot starting,
                                             Notice notice) override {
    auto watch = std::make_unique<IdentityWatch>(EventLoop::Instance(), cloudRoot,
                                                 std::move(starting), std::move(notice));
    watch->Start();
    return watch;
  }
};

std::atomic<Notifications*> overridden{nullptr};

}  // namespace
}  // namespace linux_impl

Notifications& CurrentNotifications() {
  if (Notifications* notifications = linux_impl::overridden.load()) return *notifications;
  // Never destroyed: the dispatcher thread may use it while the process exits.
  static Notifications* system = new linux_impl::LinuxNotifications();
  return *system;
}

void OverrideNotificationsForTesting(Notifications* notifications) {
  linux_impl::overridden.store(notifications);
}

}  // namespace orvo::platform
