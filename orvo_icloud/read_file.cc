// readFile: the whole content of a file under a coordinated read, or null.
#include <memory>
#include <vector>

#include "errors.h"
#include "exports.h"
#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {
namespace {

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
    auto bytes = std::make_shared<platform::Bytes>(std::move(*read.data));
    result.resolve = [bytes](napi_env env) {
      napi_value buffer = nullptr;
      napi_create_buffer_copy(env, bytes->size(), bytes->data(), nullptr, &buffer);
      return buffer;
    };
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
