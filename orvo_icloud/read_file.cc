// readFile: the whole content of a file under a coordinated read, or null.
#include <memory>
#include <vector>

#include "errors.h"
#include "exports.h"
#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {
namespace {

using SharedBytes = std::shared_ptr<const platform::Bytes>;

// The external Buffer's hold on the bytes. Two parties let go of it: the runtime's
// release, and this code once the Buffer has been made or has failed. Whether the runtime
// took the release on a failure depends on the failure (and some runtimes run it later,
// not at once), so the hold lives until both have let go: a release that is never run
// keeps only this small record, never the file's bytes.
struct BufferHold {
  SharedBytes bytes;
  int holders = 2;
};

void ReleaseBytes(napi_env, void*, void* hint) {
  auto* hold = static_cast<BufferHold*>(hint);
  hold->bytes.reset();
  if (--hold->holders == 0) delete hold;
}

// Failures that come before the runtime takes the release, so it will never run: the
// environment is going (no JavaScript can run, reported as a pending exception), or the
// runtime refuses external buffers (Electron's memory cage).
bool ReleaseNotTaken(napi_status status) {
  return status == napi_pending_exception || status == napi_no_external_buffers_allowed ||
         status == napi_invalid_arg || status == napi_cannot_run_js;
}

// The Buffer is made over the bytes the worker read, without copying them on the
// JavaScript thread. Runtimes that refuse external buffers get a copy; so does an empty
// file, since a Buffer over no storage is not portable.
std::function<napi_value(napi_env)> BufferOf(SharedBytes bytes) {
  return [bytes](napi_env env) {
    napi_value buffer = nullptr;
    if (!bytes->empty()) {
      auto* hold = new BufferHold{bytes};
      void* data = const_cast<std::uint8_t*>(bytes->data());
      const napi_status status =
          napi_create_external_buffer(env, bytes->size(), data, ReleaseBytes, hold, &buffer);
      if (status == napi_ok) {
        --hold->holders;  // the Buffer's release is the last holder now
        return buffer;
      }
      hold->bytes.reset();
      hold->holders -= ReleaseNotTaken(status) ? 2 : 1;  // no release will come, or it has its own
      if (hold->holders == 0) delete hold;
      buffer = nullptr;
    }
    // The bytes stay valid here: this callable holds its own share.
    napi_create_buffer_copy(env, bytes->size(), bytes->data(), nullptr, &buffer);
    return buffer;
  };
}

void ReadFileWork(const std::string& path, WorkResult& result) {
  const std::string url = FileUrl(path);
  if (!Exists(url) || IsNotDownloaded(url)) {
    result.resolve = ResolveNull();
    return;
  }
  platform::Platform& system = platform::Current();
  platform::DataResult read;
  platform::ErrorPtr coordinationError = system.CoordinateReading(
      url, platform::kReadingWithoutChanges,
      [&](const std::string& readUrl) { read = system.ReadData(readUrl); });
  platform::ErrorPtr error = coordinationError ? coordinationError : read.error;
  if (read.data) {
    result.resolve = BufferOf(std::make_shared<platform::Bytes>(std::move(*read.data)));
    return;
  }
  if (CodeForError(error) == "not_found") {  // vanished after the existence test
    result.resolve = ResolveNull();
    return;
  }
  FailWith(result, error, "Could not read the file");
}

}  // namespace

napi_value ReadFile(napi_env env, napi_callback_info info) {
  return QueueWithStringArg(env, info, "path", "orvoICloud.readFile",
                            ReadFileWork);
}

}  // namespace orvo
