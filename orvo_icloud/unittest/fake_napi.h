// A small stand-in for the JavaScript runtime: just enough of Node-API for the addon's
// callbacks, its promise frame and its result builders to run inside a unit test.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake_js {

enum class Kind { kUndefined, kNull, kBoolean, kNumber, kString, kObject, kArray, kBuffer,
                  kError, kTypeError, kPromise, kTypedArray, kFunction };
enum class PromiseState { kPending, kFulfilled, kRejected };

struct Value {
  Kind kind = Kind::kUndefined;
  bool boolean = false;
  double number = 0;
  std::string text;  // string contents, buffer bytes, typed array bytes, error message
  std::vector<std::pair<std::string, Value*>> properties;
  std::vector<Value*> elements;
  napi_typedarray_type arrayType = napi_uint8_array;
  PromiseState state = PromiseState::kPending;
  Value* settled = nullptr;
  napi_callback callback = nullptr;  // functions
  const void* external = nullptr;    // a Buffer's native storage when it was not copied
  // Calls made to a function through napi_call_function: the receiver's kind and the
  // argument count of each.
  std::vector<std::pair<Kind, size_t>> calls;

  Value* Property(const std::string& name) const;
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  ~Env() { CollectExternals(); }

  napi_env handle() { return reinterpret_cast<napi_env>(this); }
  static Env* From(napi_env env) { return reinterpret_cast<Env*>(env); }

  Value* Make(Kind kind);
  Value* String(const std::string& text);
  Value* Number(double number);
  Value* TypedArray(napi_typedarray_type type, const std::string& bytes);

  // Calls a native callback with these arguments; a thrown error lands in `thrown`.
  Value* Call(napi_callback callback, std::vector<Value*> args);
  // Runs every queued work: execute, then complete, as the runtime would.
  void RunQueuedWork();

  Value* thrown = nullptr;
  size_t maxBufferLength = SIZE_MAX;  // longer Buffers fail to be made, with an exception
  // False behaves like a runtime whose memory cage refuses external buffers.
  bool externalBuffersAllowed = true;
  // Finalizers of external buffers not yet collected; CollectExternals runs them, as
  // garbage collection would.
  struct Finalizer {
    napi_finalize callback;
    void* data;
    void* hint;
  };
  std::vector<Finalizer> finalizers;
  int finalizersRun = 0;
  void CollectExternals();
  struct Work {
    napi_async_execute_callback execute;
    napi_async_complete_callback complete;
    void* data;
    bool deleted = false;
  };
  std::deque<std::unique_ptr<Work>> works;
  std::vector<Work*> queue;
  int liveWorks = 0;

  // Thread-safe functions, kept (never freed) after disposal so that a use after it is
  // counted instead of crashing the test.
  struct Tsfn {
    Env* env;
    Value* function;
    void* finalizeData;
    napi_finalize finalize;
    void* context;
    napi_threadsafe_function_call_js callJs;
    std::mutex mutex;
    int queued = 0;  // guarded by mutex
    size_t maxQueue = 0;  // 0: unbounded; else a non-blocking call beyond it is refused
    int threads = 1;
    bool referenced = true;
    bool closing = false;
    bool aborted = false;  // released with napi_tsfn_abort: queued calls are dropped
    bool disposed = false;
  };
  std::deque<std::unique_ptr<Tsfn>> tsfns;
  int usesAfterDisposal = 0;
  // Delivers every queued listener call on this (the JavaScript) thread and disposes of
  // the functions that were released and have drained, as the runtime's loop would; an
  // aborted function's queued calls are drained with null arguments instead, undelivered.
  void DeliverListenerCalls();
  // Ends the environment as the runtime does: its thread-safe functions are disposed of
  // (queued calls drained with null arguments), then the clean-up hooks run, newest
  // first.
  void Teardown();
  std::vector<std::pair<void (*)(void*), void*>> cleanupHooks;

 private:
  std::deque<std::unique_ptr<Value>> values_;
};

}  // namespace fake_js
