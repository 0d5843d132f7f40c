// resolveContainer, isSignedIn and identityTokenHash.
#include "exports.h"
#include "hex.h"
#include "platform/platform.h"
#include "work_frame.h"

namespace orvo {
namespace {

void ResolveContainerWork(const std::string& containerId, WorkResult& result) {
  // No path for the id resolves to null rather than failing the call.
  std::optional<std::string> path = platform::Current().ContainerPath(containerId);
  if (!path) {
    result.resolve = ResolveNull();
  } else {
    // The path is cut at its first NUL byte before it becomes a JavaScript string.
    result.resolve = ResolveString(path->substr(0, path->find('\0')));
  }
}

}  // namespace

napi_value ResolveContainer(napi_env env, napi_callback_info info) {
  return QueueWithStringArg(env, info, "containerId", "orvoICloud.resolveContainer",
                            ResolveContainerWork);
}

napi_value IsSignedIn(napi_env env, napi_callback_info) {
  napi_value value = nullptr;
  napi_get_boolean(env, platform::Current().HasUbiquityIdentityToken(), &value);
  return value;
}

napi_value IdentityTokenHash(napi_env env, napi_callback_info) {
  platform::Platform& system = platform::Current();
  std::optional<platform::IdentityToken> token = system.UbiquityIdentityToken();
  if (!token) return MakeNull(env);
  // The hash covers the token's archived bytes, not the token itself. If either the token or its
  // archive is missing, the result is null.
  std::optional<std::vector<std::uint8_t>> archive = system.ArchiveToken(*token);
  if (!archive) return MakeNull(env);
  std::string text;
  try {
    text = HexDigits(platform::Sha256(*archive));
  } catch (...) {
    return MakeNull(env);  // nothing may be thrown through the runtime
  }
  napi_value value = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &value);
  return value;
}

}  // namespace orvo
