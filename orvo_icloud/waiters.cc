#include "waiters.h"

#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvo {

struct Waiters::Task {
  std::function<void()> work;
  std::function<void(napi_env)> settle;
  std::shared_ptr<Waiters> owner;
  napi_threadsafe_function settler;
};

namespace {

// Threads that wait for locks, at most: each may wait as long as another process holds a
// lock, so they are the addon's own, started as needed; each ends when no call is left
// waiting for one.
constexpr size_t kWaitersAtMost = 16;

// Shared by every environment; never destroyed, since a waiter may still be waiting while
// the process exits.
struct Pool {
  std::mutex mutex;
  std::deque<Waiters::Task*> tasks;
  size_t threads = 0;
  size_t busy = 0;  // threads running a task (maybe waiting for a lock held elsewhere)
  std::map<napi_env, std::shared_ptr<Waiters>> registry;
  std::mutex settling;  // held while a settler is called or finalized
  std::map<Waiters*, bool> finalized;
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void Serve(Pool& pool);

void Finish(Pool& pool, Waiters::Task* task) {
  {
    std::lock_guard lock(pool.settling);
    auto found = pool.finalized.find(task->owner.get());
    if (found != pool.finalized.end() && !found->second &&
        napi_call_threadsafe_function(task->settler, task, napi_tsfn_nonblocking) == napi_ok) {
      return;
    }
  }
  delete task;  // the environment is gone: nothing to settle
}

}  // namespace

std::shared_ptr<Waiters> Waiters::Of(napi_env env) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  auto found = pool.registry.find(env);
  if (found != pool.registry.end()) return found->second;
  auto waiters = std::make_shared<Waiters>();
  napi_value name = nullptr;
  napi_create_string_utf8(env, "OrvoICloudLockWaiters", NAPI_AUTO_LENGTH, &name);
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, waiters.get(), Finalize,
                                      waiters.get(), Settle, &waiters->settler_) != napi_ok) {
    return nullptr;
  }
  napi_unref_threadsafe_function(env, waiters->settler_);
  {
    std::lock_guard settling(pool.settling);
    pool.finalized[waiters.get()] = false;
  }
  pool.registry.emplace(env, waiters);
  return waiters;
}

void Waiters::Began(napi_env env) {
  if (underWay_++ == 0 && !finalized_) napi_ref_threadsafe_function(env, settler_);
}

void Waiters::Ended(napi_env env) {
  if (--underWay_ == 0 && !finalized_) napi_unref_threadsafe_function(env, settler_);
}

bool Waiters::Hand(std::function<void()> work, std::function<void(napi_env)> settle) {
  Pool& pool = ThePool();
  std::unique_lock lock(pool.mutex);
  std::shared_ptr<Waiters> self;
  for (auto& [env, waiters] : pool.registry) {
    if (waiters.get() == this) self = waiters;
  }
  if (!self) return false;  // the environment is going
  // A waiter ends once nothing is left to wait for, so none outlives the waits. A busy
  // waiter may wait for a lock as long as another process holds it: the task gets a thread
  // of its own unless an idle one is left for it, never a place behind an unrelated wait.
  if (pool.threads - pool.busy <= pool.tasks.size() && pool.threads < kWaitersAtMost) {
    try {
      std::thread([&pool] { Serve(pool); }).detach();
      ++pool.threads;
    } catch (const std::system_error&) {
      if (pool.threads == 0) return false;  // no waiter at all: the caller waits itself
    }
  }
  pool.tasks.push_back(new Task{std::move(work), std::move(settle), std::move(self), settler_});
  return true;
}

namespace {

void Serve(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  while (!pool.tasks.empty()) {
    Waiters::Task* task = pool.tasks.front();
    pool.tasks.pop_front();
    ++pool.busy;
    lock.unlock();
    task->work();
    Finish(pool, task);
    lock.lock();
    --pool.busy;
  }
  --pool.threads;
}

}  // namespace

void Waiters::Settle(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  if (env == nullptr) return;  // the environment is gone: nothing to settle, nor to touch
  task->settle(env);
}

// The environment is being torn down: calls still waiting are settled nowhere, and the
// settler is used no more.
void Waiters::Finalize(napi_env env, void* data, void*) {
  auto* waiters = static_cast<Waiters*>(data);
  Pool& pool = ThePool();
  std::shared_ptr<Waiters> keep;
  {
    std::lock_guard lock(pool.mutex);
    auto found = pool.registry.find(env);
    if (found != pool.registry.end() && found->second.get() == waiters) {
      keep = std::move(found->second);
      pool.registry.erase(found);
    }
  }
  std::lock_guard settling(pool.settling);
  pool.finalized[waiters] = true;
  waiters->finalized_ = true;
}

}  // namespace orvo
