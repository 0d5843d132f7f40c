// The native callbacks behind the addon's JavaScript functions.
#pragma once

#include <node_api.h>

namespace orvo {

// Resolves a container id to its path on queued work, or to null when the platform has no path.
napi_value ResolveContainer(napi_env env, napi_callback_info info);
// This and IdentityTokenHash answer directly on the call instead of queuing work.
napi_value IsSignedIn(napi_env env, napi_callback_info info);
napi_value IdentityTokenHash(napi_env env, napi_callback_info info);
napi_value List(napi_env env, napi_callback_info info);
napi_value ReadFile(napi_env env, napi_callback_info info);
napi_value WriteFile(napi_env env, napi_callback_info info);
napi_value CopyFile(napi_env env, napi_callback_info info);
napi_value Remove(napi_env env, napi_callback_info info);
napi_value StartDownloading(napi_env env, napi_callback_info info);
// Resolves to the lowercase hex SHA-256 of a file, or to null when it is missing or not
// downloaded.
napi_value Sha256(napi_env env, napi_callback_info info);
napi_value StartQuery(napi_env env, napi_callback_info info);
napi_value WatchIdentity(napi_env env, napi_callback_info info);
napi_value Unsubscribe(napi_env env, napi_callback_info info);

}  // namespace orvo
