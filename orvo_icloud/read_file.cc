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

// The external Buffer's share of the bytes, released when the Buffer is collected.
void ReleaseBytes(napi_env, void*, void* hint) { delete static_cast<SharedBytes*>(hint); }

// The Buffer is made over the bytes the worker read, without copying them on the
// JavaScript thread. Runtimes that refuse external buffers (Electron's memory cage) get a
// copy; so does an empty file, since a Buffer over no storage is not portable.
std::function<napi_value(napi_env)> BufferOf(SharedBytes bytes) {
  return [bytes](napi_env env) {
    napi_value buffer = nullptr;
    if (!bytes->empty()) {
      // The Buffer holds its own share, so the bytes stay valid for the copy below
      // whether or not a failed attempt has already run the release.
      auto* share = new SharedBytes(bytes);
      void* data = const_cast<std::uint8_t*>(bytes->data());
      const napi_status status =
          napi_create_external_buffer(env, bytes->size(), data, ReleaseBytes, share, &buffer);
      if (status == napi_ok) return buffer;
      // This refusal comes before the runtime takes the share; other failures hand it to
      // the release (Node does so for a Buffer over its size limit).
      if (status == napi_no_external_buffers_allowed) delete share;
      buffer = nullptr;
    }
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
