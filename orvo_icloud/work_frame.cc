#include "work_frame.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "path_names.h"
#include "platform/platform.h"
#include "waiters.h"

namespace orvo {

napi_value Queue(napi_env env, const char* resourceName, std::function<void(WorkResult&)> run) {
  auto* item = new WorkItem();
  item->run = std::move(run);
  item->environment = platform::EnvironmentCopy::Take();
  napi_value promise = nullptr;
  if (napi_create_promise(env, &item->deferred, &promise) != napi_ok) {
    delete item;
    return nullptr;
  }
  item->waiters = Waiters::Of(env);
  if (item->waiters) item->waiters->Began(env);
  napi_value name = nullptr;
  napi_create_string_utf8(env, resourceName, NAPI_AUTO_LENGTH, &name);
  if (napi_create_async_work(env, nullptr, name, ExecuteWork, CompleteWork, item, &item->work) !=
          napi_ok ||
      napi_queue_async_work(env, item->work) != napi_ok) {
    if (item->work != nullptr) napi_delete_async_work(env, item->work);
    RejectUnstarted(env, item->deferred, item->result);
    if (item->waiters) item->waiters->Ended(env);
    delete item;
  }
  return promise;
}

void RejectUnstarted(napi_env env, napi_deferred deferred, WorkResult& result) {
  result.ok = false;
  result.code = "io";
  result.message = "Could not start the operation: the runtime did not take its work";
  SettleDeferred(env, deferred, result);
}

void RunGuarded(const std::function<void(WorkResult&)>& run, WorkResult& result) {
  try {
    run(result);  // an empty callable throws std::bad_function_call, caught below
  } catch (...) {
    result.ok = false;
    result.code = "io";
    result.message = "Unexpected native error";
  }
}

bool RunWithoutWaiting(const std::function<void()>& run) {
  platform::WaitlessScope waitless;
  run();
  return !waitless.WouldWait();
}

namespace {

void RunItem(WorkItem& item) {
  platform::ReleaseScope scope;
  platform::UsingEnvironment environment(item.environment);
  RunGuarded(item.run, item.result);
}

}  // namespace

void ExecuteWork(napi_env, void* data) {
  auto* item = static_cast<WorkItem*>(data);
  if (!item->waiters || RunWithoutWaiting([item] { RunItem(*item); })) return;
  item->result = WorkResult();
  item->holders = 2;
  item->onWaiter = item->waiters->Hand([item] { RunItem(*item); }, [item](napi_env env) {
    SettleDeferred(env, item->deferred, item->result);
    item->waiters->Ended(env);
    if (--item->holders == 0) delete item;
  });
  if (item->onWaiter) return;
  item->holders = 1;
  RunItem(*item);  // no waiter to be had: wait here
}

namespace {

// The fulfilment value could not be made (a file larger than a Buffer may be): the
// call rejects instead, and the runtime's exception is taken, so that it cannot surface
// as an uncaught one while the promise stays pending forever.
void FailForUnbuiltValue(napi_env env, WorkResult& result) {
  result.ok = false;
  result.code = "io";
  result.message = "Unexpected native error";
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) return;
  napi_value exception = nullptr;
  napi_get_and_clear_last_exception(env, &exception);
  napi_value message = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_named_property(env, exception, "message", &message) == napi_ok &&
      napi_typeof(env, message, &type) == napi_ok && type == napi_string) {
    StringValue(env, message, result.message);
  }
}

}  // namespace

void CompleteWork(napi_env env, napi_status, void* data) {
  auto* item = static_cast<WorkItem*>(data);
  napi_delete_async_work(env, item->work);
  if (item->onWaiter) {  // settled once the waiter is done, maybe already
    if (--item->holders == 0) delete item;
    return;
  }
  SettleDeferred(env, item->deferred, item->result);
  if (item->waiters) item->waiters->Ended(env);
  item->run = nullptr;
  delete item;
}

void SettleDeferred(napi_env env, napi_deferred deferred, WorkResult& result) {
  napi_value value = nullptr;
  if (result.ok) {
    if (result.resolve) {
      value = result.resolve(env);
    } else {
      napi_get_undefined(env, &value);
    }
    if (value == nullptr) FailForUnbuiltValue(env, result);
  }
  if (result.ok) {
    napi_resolve_deferred(env, deferred, value);
  } else {
    napi_value message = nullptr;
    napi_create_string_utf8(env, result.message.data(), result.message.size(), &message);
    napi_value error = nullptr;
    napi_create_error(env, nullptr, message, &error);
    napi_value code = nullptr;
    napi_create_string_utf8(env, result.code.data(), result.code.size(), &code);
    napi_set_named_property(env, error, "code", code);
    napi_reject_deferred(env, deferred, error);
  }
  result.resolve = nullptr;
  result.message.clear();
  result.code.clear();
}

namespace {

// Whether the string holds half of a surrogate pair on its own. The runtime gives such a
// half to UTF-8 as U+FFFD, so "x\uD800" would name the file "x\uFFFD", another item.
// The UTF-16 units are only looked at when the UTF-8 holds a U+FFFD at all.
bool HasLoneSurrogate(napi_env env, napi_value string, const std::string& utf8) {
  if (utf8.find("\xEF\xBF\xBD") == std::string::npos) return false;
  size_t length = 0;
  napi_get_value_string_utf16(env, string, nullptr, 0, &length);
  std::vector<char16_t> units(length + 1, u'\0');
  napi_get_value_string_utf16(env, string, units.data(), length + 1, &length);
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;  // a whole pair
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace

bool GetStringArg(napi_env env, napi_callback_info info, size_t index, const char* name,
                  const char* notStringMessage, std::string& out) {
  size_t argc = 4;
  napi_value argv[4] = {};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  napi_valuetype type = napi_undefined;
  if (index < argc && index < 4) napi_typeof(env, argv[index], &type);
  if (type != napi_string) {
    ThrowInvalidArg(env, notStringMessage);
    return false;
  }
  std::string text;
  StringValue(env, argv[index], text);
  if (text.find('\0') != std::string::npos) {
    ThrowInvalidArg(env, (std::string(name) + " must be a string without NUL characters").c_str());
    return false;
  }
  if (HasLoneSurrogate(env, argv[index], text)) {
    ThrowInvalidArg(env, (std::string(name) + " must be a string without lone surrogates").c_str());
    return false;
  }
  out = std::move(text);
  return true;
}

void StringValue(napi_env env, napi_value string, std::string& out) {
  size_t length = 0;
  napi_get_value_string_utf8(env, string, nullptr, 0, &length);
  std::vector<char> buffer(length + 1, '\0');
  napi_get_value_string_utf8(env, string, buffer.data(), length + 1, &length);
  out.assign(buffer.data(), length);
}

napi_value QueueWithStringArg(napi_env env, napi_callback_info info, const char* name,
                              const char* resourceName,
                              void (*work)(const std::string& argument, WorkResult& result)) {
  std::string argument;
  const std::string notString = std::string(name) + " must be a string";
  if (!GetStringArg(env, info, 0, name, notString.c_str(), argument)) return nullptr;
  return Queue(env, resourceName,
               [argument = std::move(argument), work](WorkResult& result) { work(argument, result); });
}

void ThrowInvalidArg(napi_env env, const char* message) {
  napi_throw_type_error(env, "ERR_INVALID_ARG", message);
}

std::string FileUrl(const std::string& path) {
  std::string url = path.substr(0, path.find('\0'));
  if (url.empty()) return url;  // names nothing, never the working folder
  if (url.front() != '/') {
    // A relative path is taken against the working folder, as a file URL made from it is;
    // only then can every "." and ".." be resolved.
    std::error_code ignored;
    const std::string cwd = std::filesystem::current_path(ignored).string();
    if (!cwd.empty()) url = cwd + "/" + url;
  }
  // A standardised file URL's path: no trailing separator, so "link/" names the link
  // itself, never the folder it points to (a removal would otherwise empty that folder);
  // and no "." or ".." components, so "folder/." and "folder/x/.." name the folder and
  // "link/." names the link, one item each, never something inside or behind it.
  return StandardizedPath(url);
}

bool Exists(const std::string& url) { return platform::Current().Exists(url); }

bool IsNotDownloaded(const std::string& url) {
  platform::ItemAttributes attributes = platform::Current().Attributes(url);
  if (!attributes.isCloudItem.value_or(false)) return false;
  if (!attributes.downloadStatus) return false;
  return *attributes.downloadStatus != platform::DownloadStatus::kCurrent;
}

napi_value MakeNull(napi_env env) {
  napi_value value = nullptr;
  napi_get_null(env, &value);
  return value;
}

std::function<napi_value(napi_env)> ResolveNull() { return MakeNull; }

std::function<napi_value(napi_env)> ResolveString(std::string text) {
  return [text = std::move(text)](napi_env env) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    return value;
  };
}

}  // namespace orvo
