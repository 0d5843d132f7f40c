// Scripted notification services for the unit tests: posted tasks wait until the test
// runs them (the test plays the dispatcher thread), and every started query or watch is
// a source the test fires by hand.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.h"

namespace orvo::testing {

class FakeNotifications : public platform::Notifications {
 public:
  FakeNotifications() { platform::OverrideNotificationsForTesting(this); }
  ~FakeNotifications() override { platform::OverrideNotificationsForTesting(nullptr); }

  struct Source {
    std::string kind;  // "query" or "identity"
    std::string root;
    platform::Notice notice;
    bool stopped = false;
    platform::IdentitySnapshot starting;  // an identity watch's
  };

  // What CloudRoot() answers, and how often it was asked.
  std::optional<std::string> root = "/home/user/.local/share/CloudDocuments";
  int rootReads = 0;
  // What CurrentIdentity() answers.
  platform::IdentitySnapshot identity;
  std::vector<std::shared_ptr<Source>> sources;

  // Runs the posted tasks in order, as the dispatcher thread would.
  void RunTasks();
  size_t pendingTasks() const { return tasks_.size(); }
  // Gives a source's notice, on the "dispatcher thread" (the test's).
  void Fire(size_t source) { sources.at(source)->notice(); }

  void Post(platform::Task task) override { tasks_.push_back(std::move(task)); }
  std::optional<std::string> CloudRoot() override {
    ++rootReads;
    return root;
  }
  std::unique_ptr<platform::Observation> StartLiveQuery(const std::string& cloudRoot,
                                                        platform::Notice notice) override {
    return Start("query", cloudRoot, std::move(notice));
  }
  platform::IdentitySnapshot CurrentIdentity(const std::string&) override { return identity; }
  std::unique_ptr<platform::Observation> WatchIdentity(const std::string& cloudRoot,
                                                       platform::IdentitySnapshot starting,
                                                       platform::Notice notice) override {
    auto watch = Start("identity", cloudRoot, std::move(notice));
    sources.back()->starting = std::move(starting);
    return watch;
  }

 private:
  std::unique_ptr<platform::Observation> Start(const char* kind, const std::string& cloudRoot,
                                               platform::Notice notice);
  std::deque<platform::Task> tasks_;
};

}  // namespace orvo::testing
