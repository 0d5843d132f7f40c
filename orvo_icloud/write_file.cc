// writeFile: replaces a file's whole content atomically under a coordinated write.
#include "write_file.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "exports.h"
#include "path_names.h"
#include "platform/platform.h"
#include "waiters.h"
#include "write_committer.h"

namespace orvo {
namespace {

constexpr const char* kWriteUsage = "writeFile(path: string, data: Uint8Array)";

// One writeFile call, from the call to the end of its async work; its promise is settled
// there, or by the committer it was handed to.
struct WriteItem {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::string path;
  std::vector<std::uint8_t> bytes;
  platform::EnvironmentCopy environment;
  std::shared_ptr<WriteCommitter> committer;
  WorkResult result;
  bool handedOver = false;
  std::shared_ptr<Waiters> waiters;
  bool onWaiter = false;
  int holders = 1;  // as for WorkItem
};

void WriteFileWork(WriteItem& item, WorkResult& result) {
  const std::string url = FileUrl(item.path);
  if (RefuseStagingName(url, result)) return;
  if (!EnsureParentDirectory(url, result)) return;
  platform::StageResult stage = platform::Current().StageDataWrite(url, item.bytes);
  if (!stage.ok) {
    FailWith(result, stage.error, kWriteFailed);
    return;
  }
  if (!stage.staged) return;
  if (item.committer && item.committer->Submit(stage.staged, item.deferred, item.environment)) {
    item.handedOver = true;
    return;
  }
  FinishStagedWrite(*stage.staged, result);
}

void RunWrite(WriteItem& item) {
  platform::ReleaseScope scope;
  platform::UsingEnvironment environment(item.environment);
  RunGuarded([&item](WorkResult& result) { WriteFileWork(item, result); }, item.result);
}

void ExecuteWrite(napi_env, void* data) {
  auto* item = static_cast<WriteItem*>(data);
  // With a committer a write never waits for a lock on the pool (the committer keeps the
  // event loop alive while it is done on a waiter); without one it waits here.
  if (item->waiters && item->committer && !RunWithoutWaiting([item] { RunWrite(*item); })) {
    item->result = WorkResult();
    item->holders = 2;
    item->onWaiter = item->waiters->Hand(
        [item] {
          RunWrite(*item);
          if (!item->handedOver) item->committer->StagingEnded();
        },
        [item](napi_env env) {
          if (!item->handedOver) {  // else the committer settles the promise
            SettleDeferred(env, item->deferred, item->result);
            item->committer->Ended(env);
          }
          if (--item->holders == 0) delete item;
        });
    if (item->onWaiter) return;
    item->holders = 1;
    RunWrite(*item);  // no waiter to be had: wait here
  } else if (!item->waiters || !item->committer) {
    RunWrite(*item);
  }
  if (item->committer && !item->handedOver) item->committer->StagingEnded();
}

void CompleteWrite(napi_env env, napi_status, void* data) {
  std::unique_ptr<WriteItem> item(static_cast<WriteItem*>(data));
  napi_delete_async_work(env, item->work);
  if (item->onWaiter) {  // settled once the waiter is done, maybe already
    if (--item->holders != 0) item.release();
    return;
  }
  if (item->handedOver) return;  // the committer settles the promise
  SettleDeferred(env, item->deferred, item->result);
  if (item->committer) item->committer->Ended(env);
}

// Queues the write's work on the runtime's pool, or when the runtime refuses, rejects its
// promise at once (JavaScript thread).
void QueueWrite(napi_env env, WriteItem* raw) {
  std::unique_ptr<WriteItem> item(raw);
  if (item->committer) item->committer->StagingBegan();
  napi_value name = nullptr;
  napi_create_string_utf8(env, "orvoICloud.writeFile", NAPI_AUTO_LENGTH, &name);
  if (napi_create_async_work(env, nullptr, name, ExecuteWrite, CompleteWrite, item.get(),
                             &item->work) == napi_ok &&
      napi_queue_async_work(env, item->work) == napi_ok) {
    item.release();  // CompleteWrite's from here
    return;
  }
  if (item->work != nullptr) napi_delete_async_work(env, item->work);
  RejectUnstarted(env, item->deferred, item->result);
  if (item->committer) {
    item->committer->StagingEnded();
    item->committer->Ended(env);
  }
}

}  // namespace

bool EnsureParentDirectory(const std::string& url, WorkResult& result) {
  platform::Outcome outcome = platform::Current().CreateDirectory(DeletingLastPathComponent(url));
  if (!outcome.ok) {
    FailWith(result, outcome.error, "Could not create the directory");
    return false;
  }
  return true;
}

bool RefuseStagingName(const std::string& url, WorkResult& result) {
  if (!IsStagingName(LastPathComponent(url))) return false;
  result.ok = false;
  result.code = "io";
  result.message = "The file \"" + url +
                   "\" couldn't be saved because its name is kept for the hidden staging files of "
                   "writes and copies.";
  return true;
}

napi_value WriteFile(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  if (argc < 2) {
    ThrowInvalidArg(env, kWriteUsage);
    return nullptr;
  }
  std::string path;
  if (!GetStringArg(env, info, 0, "path", kWriteUsage, path)) return nullptr;
  bool isTypedArray = false;
  if (napi_is_typedarray(env, argv[1], &isTypedArray) != napi_ok || !isTypedArray) {
    ThrowInvalidArg(env, kWriteUsage);
    return nullptr;
  }
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  napi_get_typedarray_info(env, argv[1], &type, &length, &data, nullptr, nullptr);
  if (type != napi_uint8_array) {
    ThrowInvalidArg(env, "data must be a Uint8Array");
    return nullptr;
  }
  auto item = std::make_unique<WriteItem>();
  item->path = std::move(path);
  // Copied now, so the caller may reuse its array as soon as the call returns.
  const auto* first = static_cast<const std::uint8_t*>(data);  // null for an empty view
  item->bytes.assign(first, first + length);
  item->environment = platform::EnvironmentCopy::Take();
  napi_value promise = nullptr;
  if (napi_create_promise(env, &item->deferred, &promise) != napi_ok) return nullptr;
  if (platform::Current().StagesWrites()) item->committer = WriteCommitter::Of(env);
  if (item->committer) item->waiters = Waiters::Of(env);
  WriteItem* raw = item.release();  // QueueWrite's, then CompleteWrite's or the committer's
  if (!raw->committer) {
    QueueWrite(env, raw);
    return promise;
  }
  std::shared_ptr<WriteCommitter> committer = raw->committer;
  committer->Began(env);
  committer->Start(env, [raw](napi_env startEnv) { QueueWrite(startEnv, raw); });
  return promise;
}

}  // namespace orvo
