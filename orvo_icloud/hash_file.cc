// sha256: the digest of a file read in chunks under a coordinated read, or null.
#include <vector>

#include "chunk_reader.h"
#include "errors.h"
#include "exports.h"
#include "hex.h"
#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {
namespace {

// Each read handed to the digest is 1048576 bytes, one MiB.
constexpr std::size_t kChunkSize = 1048576;

void Sha256Work(const std::string& path, WorkResult& result) {
  const std::string url = FileUrl(path);
  // A missing or not-downloaded file resolves to null without being opened.
  if (!Exists(url) || IsNotDownloaded(url)) {
    result.resolve = ResolveNull();
    return;
  }
  platform::Platform& system = platform::Current();
  std::string digest;
  platform::ErrorPtr accessorError;
  platform::ErrorPtr coordinationError = system.CoordinateReading(
      url, platform::kReadingWithoutChanges, [&](const std::string& readUrl) {
        platform::OpenResult opened = system.OpenForReading(readUrl);
        accessorError = opened.error;
        if (!opened.handle) return;
        platform::Sha256Context context;
        bool failed = false;
        {
          // Two chunk buffers for the whole file keep memory bounded by the chunk size.
          ChunkReader chunks(*opened.handle, kChunkSize);
          for (;;) {
            platform::ReleaseScope scope;
            platform::ErrorPtr readError;
            std::optional<std::span<const std::uint8_t>> chunk = chunks.Next(readError);
            // Each round overwrites accessorError, so only the last read's error is kept. A read
            // that returns nothing sets failed, and an empty chunk marks the end of the file;
            // either one ends the loop.
            accessorError = readError;
            if (!chunk) failed = true;
            if (!chunk || chunk->empty()) break;
            context.Update(*chunk);
          }
        }
        // Close comes only after the ChunkReader block has ended, because its destructor joins the
        // reading thread. Closing earlier could take the handle away from a read still running.
        opened.handle->Close();
        // No digest is kept after any error, so an empty digest below means a failure or no file.
        if (!accessorError && !failed) digest = HexDigits(context.Finish());
      });
  platform::ErrorPtr error = coordinationError ? coordinationError : accessorError;
  if (!digest.empty()) {
    result.resolve = ResolveString(std::move(digest));
  } else if (!error || CodeForError(error) == "not_found") {
    result.resolve = ResolveNull();
  } else {
    FailWith(result, error, "Could not hash the file");
  }
}

}  // namespace

napi_value Sha256(napi_env env, napi_callback_info info) {
  return QueueWithStringArg(env, info, "path", "orvoICloud.sha256", Sha256Work);
}

}  // namespace orvo
