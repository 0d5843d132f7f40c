// copyFile: copies an item through a hidden staging file beside the destination, holding
// read access to the source and replacing write access to the destination together.
#include "errors.h"
#include "exports.h"
#include "path_names.h"
#include "platform/platform.h"
#include "work_frame.h"
#include "write_file.h"

namespace orvo {
namespace {

std::string StagingUrl(const std::string& writeUrl) {
  return StagingPath(writeUrl, kCopyStagingSuffix);
}

// The staging item is the copy's own business: a failure while it stands in for the
// destination (out of space, say) is told of the destination the caller named, and so is
// an item inside a folder being copied.
platform::ErrorPtr NamingDestination(const platform::ErrorPtr& error, const std::string& staging,
                                     const std::string& destination) {
  if (!error) return error;
  std::string description = error->description;
  const std::string quoted = "\"" + staging;
  for (size_t at = description.find(quoted); at != std::string::npos;
       at = description.find(quoted, at + 1)) {
    const size_t end = at + quoted.size();
    if (end < description.size() && description[end] != '"' && description[end] != '/') continue;
    description.replace(at + 1, staging.size(), destination);
  }
  return platform::MakeError(error->domain, error->code, std::move(description), error->underlying);
}

void CopyFileWork(const std::string& source, const std::string& destination,
                  WorkResult& result) {
  const std::string sourceUrl = FileUrl(source);
  const std::string destinationUrl = FileUrl(destination);
  if (!Exists(sourceUrl)) {
    result.ok = false;
    result.code = "not_found";
    result.message = "Source file does not exist";
    return;
  }
  if (RefuseStagingName(destinationUrl, result)) return;
  if (!EnsureParentDirectory(destinationUrl, result)) return;
  platform::Platform& system = platform::Current();
  bool written = false;
  platform::ErrorPtr accessorError;
  platform::ErrorPtr coordinationError = system.CoordinateReadingAndWriting(
      sourceUrl, platform::kReadingNone, destinationUrl, platform::kWritingForReplacing,
      [&](const std::string& readUrl, const std::string& writeUrl) {
        const std::string staging = StagingUrl(writeUrl);
        system.Remove(staging);  // a staging file left by an earlier run goes
        platform::Outcome copied = system.Copy(readUrl, staging);
        if (!copied.ok) {
          accessorError = NamingDestination(copied.error, staging, destinationUrl);
          // A partial copy must not stay behind as a hidden file in the folder.
          system.Remove(staging);
          return;
        }
        platform::Outcome placed = system.Exists(writeUrl) ? system.Replace(writeUrl, staging)
                                                           : system.Move(staging, writeUrl);
        written = placed.ok;
        accessorError = NamingDestination(placed.error, staging, destinationUrl);
        if (!written) system.Remove(staging);
      });
  if (!written) {
    FailWith(result, coordinationError ? coordinationError : accessorError,
             "Could not copy the file");
  }
}

}  // namespace

napi_value CopyFile(napi_env env, napi_callback_info info) {
  constexpr const char* kUsage = "copyFile(source: string, destination: string)";
  std::string source;
  std::string destination;
  if (!GetStringArg(env, info, 0, "source", kUsage, source) ||
      !GetStringArg(env, info, 1, "destination", kUsage, destination)) {
    return nullptr;
  }
  return Queue(env, "orvoICloud.copyFile", [source, destination](WorkResult& result) {
    CopyFileWork(source, destination, result);
  });
}

}  // namespace orvo
