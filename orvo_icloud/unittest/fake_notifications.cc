/*
 * Supplies FakeNotifications' task draining and its record of started queries and identity
 * watches. Each start is kept as a shared Source that the test can fire, and the Observation
 * returned owns a share of it. Destroying that Observation marks its Source stopped, so a test can
 * see when a subscription was ended.
 */
#include "fake_notifications.h"

namespace orvo::testing {
namespace {

class FakeObservation : public platform::Observation {
 public:
  explicit FakeObservation(std::shared_ptr<FakeNotifications::Source> source)
      : source_(std::move(source)) {}
  // The Source is shared, so it outlives this observation in the sources list and a test can still
  // read stopped afterwards.
  ~FakeObservation() override { source_->stopped = true; }

 private:
  std::shared_ptr<FakeNotifications::Source> source_;
};

}  // namespace

void FakeNotifications::RunTasks() {
  // Loops until the deque is empty, so tasks posted by a running task also run within this call.
  while (!tasks_.empty()) {
    platform::Task task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
  }
}

std::unique_ptr<platform::Observation> FakeNotifications::Start(const char* kind,
                                                                const std::string& cloudRoot,
                                                                platform::Notice notice) {
  auto source = std::make_shared<Source>(Source{kind, cloudRoot, std::move(notice), false, {}});
  sources.push_back(source);
  return std::make_unique<FakeObservation>(source);
}

}  // namespace orvo::testing
