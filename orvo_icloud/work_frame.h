// The promise work frame shared by every promise-returning function, and the small
// helpers all operations use.
#pragma once

#include <node_api.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace orvo {

// Outcome of one promise-returning call: written on a worker thread, read on the
// JavaScript thread.
struct WorkResult {
  bool ok = true;
  std::string code;
  std::string message;
  // Builds the fulfilment value on the JavaScript thread; empty means undefined.
  std::function<napi_value(napi_env)> resolve;
};

// One per promise-returning call, from Queue to the end of CompleteWork.
struct WorkItem {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::function<void(WorkResult&)> run;
  WorkResult result;
  // The environment as it was when the call was made, for the platform on the worker.
  platform::EnvironmentCopy environment;
  // Where the work goes when it would wait for a lock on the runtime's pool (null: it
  // waits where it runs), and whether it went there.
  std::shared_ptr<class Waiters> waiters;
  bool onWaiter = false;
  // Who still holds the item (JavaScript thread): its completion and, once it went to a
  // waiter, the waiter's settling too; they may come in either order.
  int holders = 1;
};

napi_value Queue(napi_env env, const char* resourceName, std::function<void(WorkResult&)> run);
void ExecuteWork(napi_env env, void* data);
void CompleteWork(napi_env env, napi_status status, void* data);
// Resolves or rejects `deferred` with `result` (JavaScript thread), then lets go of what
// the result holds.
void SettleDeferred(napi_env env, napi_deferred deferred, WorkResult& result);
// Rejects `deferred` at once for a call whose work the runtime would not create or queue.
void RejectUnstarted(napi_env env, napi_deferred deferred, WorkResult& result);

// Runs the work callable, turning anything thrown out of it into an "io" failure.
void RunGuarded(const std::function<void(WorkResult&)>& run, WorkResult& result);
// Runs `run` on the runtime's pool without waiting for any lock held elsewhere. True when
// it ran; false when it would have waited, its outcome discarded and nothing held, so the
// caller does the work again where it may wait.
bool RunWithoutWaiting(const std::function<void()>& run);

// Reads argument `index`, a string that names a path or a container. When it is not a
// string, throws the TypeError with `notStringMessage`; when it holds a NUL character,
// throws "<name> must be a string without NUL characters", since the file system takes a
// name only up to its NUL and whatever follows would silently name another item; when it
// holds a lone surrogate, throws "<name> must be a string without lone surrogates", since
// UTF-8 has no spelling for one and the runtime would name "\uFFFD" instead. Returns
// whether the argument was read; after false the caller returns nullptr.
bool GetStringArg(napi_env env, napi_callback_info info, size_t index, const char* name,
                  const char* notStringMessage, std::string& out);
// The UTF-8 bytes of a JavaScript string, NUL characters included.
void StringValue(napi_env env, napi_value string, std::string& out);

// The exported callback of a function whose one argument is a string called `name`:
// throws "<name> must be a string" when argument 0 is not one (or the NUL TypeError of
// GetStringArg), else queues `work` with a copy.
napi_value QueueWithStringArg(napi_env env, napi_callback_info info, const char* name,
                              const char* resourceName,
                              void (*work)(const std::string& argument, WorkResult& result));
// Throws the TypeError every argument check uses; the caller then returns nullptr.
void ThrowInvalidArg(napi_env env, const char* message);

// A path as the platform takes it: absolute, standardised as a file URL's path is (no
// trailing separator, no "." or ".." components), and never past a NUL, which the
// argument checks already refuse.
std::string FileUrl(const std::string& path);
bool Exists(const std::string& url);
bool IsNotDownloaded(const std::string& url);

// Fulfilment builders shared by several operations.
napi_value MakeNull(napi_env env);
std::function<napi_value(napi_env)> ResolveNull();
std::function<napi_value(napi_env)> ResolveString(std::string text);

}  // namespace orvo
