#include "platform/run_deadline.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "platform/posix_process_io.h"

namespace selection_helper {
namespace {

enum Owner : int { nobody, run, watchdog };
std::atomic<int> owner{nobody};
std::atomic<std::int64_t> boundEnd{INT64_MAX};
std::atomic<const char*> replacedReply{nullptr};

}  // namespace

void armRunDeadline(std::chrono::milliseconds bound, std::string fallbackReply) {
  boundEnd = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 (std::chrono::steady_clock::now() + bound).time_since_epoch())
                 .count();
  std::thread([bound, reply = std::move(fallbackReply)] {
    std::this_thread::sleep_for(bound);
    int expected = nobody;
    if (owner.compare_exchange_strong(expected, watchdog)) {
      const char* replaced = replacedReply.load();
      writeAllToStandardOutput(replaced != nullptr ? std::string_view(replaced) : std::string_view(reply));
    } else {
      // The run is writing its own reply: a moment to finish it, then the end,
      // even when something after the reply would still wait.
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

}  // namespace selection_helper
