// remove (idempotent, under a coordinated delete) and startDownloading.
#include "errors.h"
#include "exports.h"
#include "path_names.h"
#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {
namespace {

void RemoveWork(const std::string& path, WorkResult& result) {
  const std::string url = FileUrl(path);
  // A file that exists only in the cloud is there as its placeholder, which goes too.
  if (!Exists(url) && !Exists(PlaceholderPath(url))) return;
  platform::Platform& system = platform::Current();
  bool written = false;
  platform::ErrorPtr accessorError;
  platform::ErrorPtr coordinationError = system.CoordinateWriting(
      url, platform::kWritingForDeleting, [&](const std::string& writeUrl) {
        platform::Outcome outcome = system.Remove(writeUrl);
        written = outcome.ok;
        accessorError = outcome.error;
      });
  if (written) return;
  platform::ErrorPtr error = coordinationError ? coordinationError : accessorError;
  if (CodeForError(error) == "not_found") return;  // vanished after the existence test
  FailWith(result, error, "Could not remove the item");
}

void StartDownloadingWork(const std::string& path, WorkResult& result) {
  platform::Outcome outcome = platform::Current().StartDownloading(FileUrl(path));
  if (!outcome.ok) FailWith(result, outcome.error, "Could not start the download");
}

}  // namespace

napi_value Remove(napi_env env, napi_callback_info info) {
  return QueueWithStringArg(env, info, "path", "orvoICloud.remove", RemoveWork);
}

napi_value StartDownloading(napi_env env, napi_callback_info info) {
  return QueueWithStringArg(env, info, "path", "orvoICloud.startDownloading",
                            StartDownloadingWork);
}

}  // namespace orvo
