// Finishing staged writes on threads of their own per environment, so that every write in
// flight waits on no worker of the runtime's pool for its flushes, and writes into one
// folder that are ready together share one flush of it (group commit): all data flushed,
// then every rename, then each folder once. A write's data is flushed as soon as it is
// handed over, while the committer flushes the folders of the batch before, so a batch
// mostly waits for its folder flush alone. A promise settles only after its data flush and
// the folder flush that covers its rename.
#pragma once

#include <node_api.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {

// The message of a write that failed at any of its steps.
inline constexpr const char* kWriteFailed = "Could not write the file";

// One write of a batch: its staged write (empty once finished) and its outcome.
struct BatchedWrite {
  std::unique_ptr<platform::StagedWrite> staged;
  platform::EnvironmentCopy environment;
  WorkResult result;
  bool dataFlushed = false;  // its data lasts already (or its flush failed, and it is gone)
};

// Finishes a batch: every data flush not done yet first, then every publication, then one folder flush
// per folder key for all the writes published into it. A step that fails fails only the
// writes it was for; every staged write is gone afterwards.
void CommitBatch(const std::vector<BatchedWrite*>& batch);

class WriteCommitter {
 public:
  // The committer of `env`, made on its first use; null when none can be made, and the
  // writes then finish on their own (JavaScript thread only).
  static std::shared_ptr<WriteCommitter> Of(napi_env env);

  // A write that may be settled by the committer began, or was settled elsewhere: while
  // any is under way the committer keeps the event loop alive (JavaScript thread only).
  void Began(napi_env env);
  void Ended(napi_env env);

  // A write that may be handed over began (JavaScript thread), or ended its work on the
  // pool without being handed over (any thread). The committer lets writes still being
  // staged join the batch it is about to start.
  void StagingBegan();
  void StagingEnded();

  // Starts a write now, or once fewer are in flight: the writes in flight, and the
  // descriptors they hold, stay within a bound; the others wait here holding only their
  // data (JavaScript thread only). Each started write ends with Ended.
  void Start(napi_env env, std::function<void(napi_env)> start);

  // Takes `staged` and the promise to settle once the write lasts (any thread; never
  // waits). False, taking nothing, once the environment is going: the caller finishes the
  // write itself.
  bool Submit(std::unique_ptr<platform::StagedWrite>& staged, napi_deferred deferred,
              const platform::EnvironmentCopy& environment);

  struct Job : BatchedWrite {
    napi_deferred deferred = nullptr;
  };

 private:
  static void Finalize(napi_env env, void* data, void* hint);
  static void Settle(napi_env env, napi_value, void* context, void* data);
  void Run();
  void FlushAsHandedOver();
  void StopThreads();
  void StartWaiting(napi_env env);

  napi_threadsafe_function settler_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushWake_;
  std::vector<std::thread> flushers_;
  std::vector<Job*> unflushed_;  // handed over, their data not yet being flushed
  size_t flushing_ = 0;          // handed over, their data being flushed
  std::vector<Job*> queue_;      // ready to be committed
  bool stopping_ = false;
  int staging_ = 0;  // writes begun and not yet ready to be committed nor finished on the pool
  int underWay_ = 0;        // JavaScript thread only
  size_t inFlight_ = 0;     // JavaScript thread only
  size_t inFlightAtMost_ = 1;
  std::deque<std::function<void(napi_env)>> waiting_;  // JavaScript thread only
  bool finalized_ = false;  // JavaScript thread only
};

// Finishes a staged write on the calling thread, its folder flushed for it alone.
void FinishStagedWrite(platform::StagedWrite& staged, WorkResult& result);

}  // namespace orvo
