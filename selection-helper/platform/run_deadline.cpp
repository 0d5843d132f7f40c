#include "platform/run_deadline.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <thread>

#include "platform/posix_process_io.h"

namespace selection_helper {
namespace {

enum Owner : int { nobody, run, watchdog };
std::atomic<int> owner{nobody};
std::atomic<void (*)()> lastStep{nullptr};
// Posted by SIGTERM and SIGINT (sem_post is safe in a signal handler).
sem_t wake;
sem_t lastStepDone;

void onEndSignal(int) { sem_post(&wake); }

timespec monotonicIn(std::chrono::milliseconds delay) {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  const auto total = std::chrono::nanoseconds(at.tv_nsec) + delay;
  at.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
  at.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
  return at;
}

void waitAtMost(sem_t& semaphore, std::chrono::milliseconds limit) {
  const timespec until = monotonicIn(limit);
  while (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
  }
}

// The last step runs on a thread of its own, so one that hangs (a display that no
// longer answers) cannot keep the process from ending.
void takeLastStep() {
  void (*step)() = lastStep.exchange(nullptr);
  if (step == nullptr) return;
  std::thread([step] {
    step();
    sem_post(&lastStepDone);
  }).detach();
  waitAtMost(lastStepDone, kLastStepTime);
}
std::atomic<std::int64_t> boundEnd{INT64_MAX};
std::atomic<const char*> replacedReply{nullptr};

}  // namespace

void armRunDeadline(std::chrono::milliseconds bound, std::string fallbackReply) {
  sem_init(&wake, 0, 0);
  sem_init(&lastStepDone, 0, 0);
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  boundEnd = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 (std::chrono::steady_clock::now() + bound).time_since_epoch())
                 .count();
  std::thread([bound, reply = std::move(fallbackReply)] {
    waitAtMost(wake, bound);
    int expected = nobody;
    if (owner.compare_exchange_strong(expected, watchdog)) {
      takeLastStep();
      const char* replaced = replacedReply.load();
      writeAllToStandardOutput(replaced != nullptr ? std::string_view(replaced) : std::string_view(reply));
    } else {
      // The run is writing its own reply: a moment to finish it, then the end,
      // even when something after the reply would still wait.
      takeLastStep();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    _exit(0);
  }).detach();
}

extern "C" std::int64_t selection_helper_run_bound_end() { return boundEnd; }

extern "C" void selection_helper_set_bound_reply(const char* line) { replacedReply = line; }

bool claimStandardOutput() {
  int expected = nobody;
  return owner.compare_exchange_strong(expected, run) || expected == run;
}

void setLastStep(void (*step)()) { lastStep = step; }

}  // namespace selection_helper
