// The Linux notification services: the dispatcher thread's loop, the inotify live query
// and the identity watch.
#include <atomic>

#include "../notifications.h"
#include "cloud_layout.h"
#include "event_loop.h"
#include "identity_watch.h"
#include "live_query.h"

namespace orvo::platform {
namespace linux_impl {
namespace {

class LinuxNotifications final : public Notifications {
 public:
  void Post(Task task) override { EventLoop::Instance().Post(std::move(task)); }

  std::optional<std::string> CloudRoot() override { return linux_impl::CloudRoot(); }

  std::unique_ptr<Observation> StartLiveQuery(const std::string& cloudRoot, Notice notice) override {
    auto query = std::make_unique<LiveQuery>(EventLoop::Instance(), cloudRoot, std::move(notice),
                                             LiveQuery::Options{});
    query->Start();
    return query;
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
