#include "write_committer.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "errors.h"

namespace orvo {

namespace {

// Writes in flight (on the pool, handed over or being committed), at most: each holds three
// descriptors (its lock, its file, its folder) until it is settled, so the number also
// stays within half of what the process may open beyond a reserve for the host.
constexpr size_t kInFlightAtMost = 128;
constexpr size_t kDescriptorsPerWrite = 3;

size_t WritesInFlightAtMost() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kInFlightAtMost;
  const rlim_t open = limit.rlim_cur;
  const rlim_t reserve = open / 4 + 16;
  const rlim_t room = open > reserve ? (open - reserve) / 2 / kDescriptorsPerWrite : 0;
  return std::clamp<size_t>(room, 1, kInFlightAtMost);
}

// Threads that flush the data of writes as they are handed over.
constexpr size_t kDataFlushers = 8;

// How long a batch waits for the next write being staged, and for all of them.
constexpr auto kNextWriteAtMost = std::chrono::milliseconds(1);
constexpr auto kGatheringAtMost = std::chrono::milliseconds(10);

struct Registry {
  std::mutex mutex;
  std::map<napi_env, std::shared_ptr<WriteCommitter>> committers;
};

// Never destroyed: a committer may still be finishing writes while the process exits.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void Fail(BatchedWrite& job, const platform::Outcome& outcome) {
  FailWith(job.result, outcome.error, kWriteFailed);
  job.staged.reset();  // an unfinished write goes, and with it its lock
}

void FlushData(BatchedWrite& job) {
  if (job.dataFlushed || !job.staged) return;
  platform::UsingEnvironment environment(job.environment);
  platform::Outcome flushed = job.staged->FlushData();
  if (!flushed.ok) Fail(job, flushed);
  job.dataFlushed = true;
}

// Flushes the data of every job not flushed yet: only writes that reached the committer
// without its flush threads (none could be started) still need it.
void FlushAllData(const std::vector<BatchedWrite*>& all) {
  for (BatchedWrite* job : all) FlushData(*job);
}

}  // namespace

void CommitBatch(const std::vector<BatchedWrite*>& batch) {
  FlushAllData(batch);
  for (BatchedWrite* job : batch) {
    if (!job->staged) continue;
    platform::UsingEnvironment environment(job->environment);
    platform::Outcome published = job->staged->Publish();
    if (!published.ok) Fail(*job, published);
  }
  std::map<std::string, platform::Outcome> folders;
  for (BatchedWrite* job : batch) {
    if (!job->staged) continue;
    platform::UsingEnvironment environment(job->environment);
    const std::string key = job->staged->FolderKey();
    auto [flush, first] = folders.try_emplace(key, platform::Outcome::Success());
    if (first && !key.empty()) flush->second = job->staged->FlushFolder();
    if (!flush->second.ok) Fail(*job, flush->second);
    job->staged.reset();
  }
}

void FinishStagedWrite(platform::StagedWrite& staged, WorkResult& result) {
  platform::Outcome outcome = staged.FlushData();
  if (outcome.ok) outcome = staged.Publish();
  if (outcome.ok) outcome = staged.FlushFolder();
  if (!outcome.ok) FailWith(result, outcome.error, kWriteFailed);
}

std::shared_ptr<WriteCommitter> WriteCommitter::Of(napi_env env) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.committers.find(env);
  if (found != registry.committers.end()) return found->second;
  auto committer = std::make_shared<WriteCommitter>();
  committer->inFlightAtMost_ = WritesInFlightAtMost();
  // Threads first: any of them may be refused (a thread limit). Without its own thread
  // there is no committer, and writes finish on their own; without flush threads the
  // committer flushes what they would have.
  try {
    committer->thread_ = std::thread([raw = committer.get()] { raw->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  for (size_t i = 0; i < kDataFlushers; ++i) {
    try {
      committer->flushers_.emplace_back([raw = committer.get()] { raw->FlushAsHandedOver(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  napi_value name = nullptr;
  // A resource of the environment, not of one call: named apart from the calls' work.
  napi_create_string_utf8(env, "OrvoICloudWriteCommitter", NAPI_AUTO_LENGTH, &name);
  // The runtime finalizes the settler when the environment is torn down.
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, committer.get(), Finalize,
                                      committer.get(), Settle, &committer->settler_) != napi_ok) {
    committer->StopThreads();
    return nullptr;
  }
  napi_unref_threadsafe_function(env, committer->settler_);
  registry.committers.emplace(env, committer);
  return committer;
}

void WriteCommitter::StopThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  flushWake_.notify_all();
  for (std::thread& flusher : flushers_) flusher.join();
  if (thread_.joinable()) thread_.join();
}

void WriteCommitter::Start(napi_env env, std::function<void(napi_env)> start) {
  if (inFlight_ >= inFlightAtMost_) {
    waiting_.push_back(std::move(start));
    return;
  }
  ++inFlight_;
  start(env);
}

void WriteCommitter::StartWaiting(napi_env env) {
  while (!waiting_.empty() && inFlight_ < inFlightAtMost_) {
    std::function<void(napi_env)> start = std::move(waiting_.front());
    waiting_.pop_front();
    ++inFlight_;
    start(env);
  }
}

// After Finalize the settler is gone: a write still finishing then (its async work
// completing as the environment ends) touches it no more.
void WriteCommitter::Began(napi_env env) {
  if (underWay_++ == 0 && !finalized_) napi_ref_threadsafe_function(env, settler_);
}

void WriteCommitter::Ended(napi_env env) {
  --inFlight_;
  StartWaiting(env);
  if (--underWay_ == 0 && !finalized_) napi_unref_threadsafe_function(env, settler_);
}

void WriteCommitter::StagingBegan() {
  std::lock_guard lock(mutex_);
  ++staging_;
}

void WriteCommitter::StagingEnded() {
  {
    std::lock_guard lock(mutex_);
    --staging_;
  }
  wake_.notify_one();
}

bool WriteCommitter::Submit(std::unique_ptr<platform::StagedWrite>& staged, napi_deferred deferred,
                            const platform::EnvironmentCopy& environment) {
  auto job = std::make_unique<Job>();
  job->deferred = deferred;
  job->environment = environment;
  // No wait for room: Start lets no more writes be in flight than the committer holds.
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  job->staged = std::move(staged);
  if (flushers_.empty()) {
    queue_.push_back(job.release());
    --staging_;
    wake_.notify_one();
  } else {
    unflushed_.push_back(job.release());  // still counted as being staged until flushed
    flushWake_.notify_one();
  }
  return true;
}

// One of the threads that flush data as writes are handed over, until the environment is
// going and nothing handed over is left unflushed.
void WriteCommitter::FlushAsHandedOver() {
  std::unique_lock lock(mutex_);
  for (;;) {
    flushWake_.wait(lock, [this] { return stopping_ || !unflushed_.empty(); });
    if (unflushed_.empty()) return;
    Job* job = unflushed_.front();
    unflushed_.erase(unflushed_.begin());
    ++flushing_;
    lock.unlock();
    FlushData(*job);
    lock.lock();
    --flushing_;
    queue_.push_back(job);
    --staging_;
    wake_.notify_one();
  }
}

void WriteCommitter::Run() {
  for (;;) {
    std::vector<Job*> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] {
        return !queue_.empty() || (stopping_ && unflushed_.empty() && flushing_ == 0);
      });
      if (queue_.empty()) break;  // stopping, and nothing left to finish
      // A batch costs a folder flush, far longer than staging a write: writes being staged
      // or flushed join this one as long as they keep coming, up to a bound.
      const auto deadline = std::chrono::steady_clock::now() + kGatheringAtMost;
      while (!stopping_ && staging_ > 0) {
        const size_t had = queue_.size();
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + kNextWriteAtMost);
        wake_.wait_until(lock, until, [&] {
          return stopping_ || staging_ == 0 || queue_.size() != had;
        });
        if (queue_.size() == had || std::chrono::steady_clock::now() >= deadline) break;
      }
      batch.swap(queue_);
    }
    CommitBatch(std::vector<BatchedWrite*>(batch.begin(), batch.end()));
    for (Job* job : batch) {
      // Once the environment is going the promise cannot be settled any more.
      if (napi_call_threadsafe_function(settler_, job, napi_tsfn_nonblocking) != napi_ok) {
        delete job;
      }
    }
  }
}

// The environment is being torn down (its JavaScript thread): what was handed over is
// finished, then the thread ends before the runtime lets go of the settler.
void WriteCommitter::Finalize(napi_env env, void* data, void*) {
  auto* committer = static_cast<WriteCommitter*>(data);
  std::shared_ptr<WriteCommitter> keep;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.committers.find(env);
    if (found != registry.committers.end() && found->second.get() == committer) {
      keep = std::move(found->second);
      registry.committers.erase(found);
    }
  }
  committer->finalized_ = true;
  committer->StopThreads();
}

void WriteCommitter::Settle(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (env == nullptr) return;  // the environment is gone: nothing to settle, nor to touch
  SettleDeferred(env, job->deferred, job->result);
  static_cast<WriteCommitter*>(context)->Ended(env);
}

}  // namespace orvo
