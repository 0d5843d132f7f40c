// writeFile: replaces a file's whole content atomically under a coordinated write.
#include "write_file.h"

#include <memory>
#include <vector>

#include "errors.h"
#include "exports.h"
#include "path_names.h"
#include "platform/platform.h"

namespace orvo {
namespace {

constexpr const char* kWriteUsage = "writeFile(path: string, data: Uint8Array)";

void WriteFileWork(const std::string& path, const std::vector<std::uint8_t>& bytes,
                   WorkResult& result) {
  const std::string url = FileUrl(path);
  if (!EnsureParentDirectory(url, result)) return;
  platform::Platform& system = platform::Current();
  bool written = false;
  platform::ErrorPtr accessorError;
  platform::ErrorPtr coordinationError = system.CoordinateWriting(
      url, platform::kWritingForReplacing, [&](const std::string& writeUrl) {
        platform::Outcome outcome = system.WriteDataAtomically(writeUrl, bytes);
        written = outcome.ok;
        accessorError = outcome.error;
      });
  if (!written) {
    FailWith(result, coordinationError ? coordinationError : accessorError,
             "Could not write the file");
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
  // Copied now, so the caller may reuse its array as soon as the call returns.
  const auto* first = static_cast<const std::uint8_t*>(data);  // null for an empty view
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(first, first + length);
  return Queue(env, "orvoICloud.writeFile",
               [path, bytes](WorkResult& result) { WriteFileWork(path, *bytes, result); });
}

}  // namespace orvo
