// Work that would have waited for a lock on the runtime's pool is done again on one of the
// addon's own waiter threads instead, so the pool (and with it the host's file, DNS,
// crypto and compression work) never waits for a lock another process holds. The calls of
// one environment that went to a waiter are settled on its JavaScript thread.
#pragma once

#include <node_api.h>

#include <functional>
#include <memory>

namespace orvo {

class Waiters {
 public:
  // The waiters of `env`, made on its first use; null when none can be made (JavaScript
  // thread only). Work then waits where it runs.
  static std::shared_ptr<Waiters> Of(napi_env env);

  // A call that may go to a waiter began, or was settled on its own: while any is under
  // way the event loop stays alive (JavaScript thread only).
  void Began(napi_env env);
  void Ended(napi_env env);

  // Runs `work` on a waiter thread (any thread may ask), then `settle` on the JavaScript
  // thread, which must end with Ended. False, taking nothing, when no waiter thread can be
  // had: the caller waits where it is.
  bool Hand(std::function<void()> work, std::function<void(napi_env)> settle);

  struct Task;

 private:
  static void Finalize(napi_env env, void* data, void* hint);
  static void Settle(napi_env env, napi_value, void* context, void* data);

  napi_threadsafe_function settler_ = nullptr;
  int underWay_ = 0;        // JavaScript thread only
  bool finalized_ = false;  // JavaScript thread only
};

}  // namespace orvo
