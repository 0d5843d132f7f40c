// Registration: the addon's entry points and its export table.
#include <node_api.h>

#include "exports.h"
#include "subscriptions.h"

namespace {

struct Export {
  const char* name;
  napi_callback callback;
};

// Table order is the property order on the exports object.
constexpr Export kExports[] = {
    {"resolveContainer", orvo::ResolveContainer},
    {"isSignedIn", orvo::IsSignedIn},
    {"identityTokenHash", orvo::IdentityTokenHash},
    {"list", orvo::List},
    {"readFile", orvo::ReadFile},
    {"writeFile", orvo::WriteFile},
    {"copyFile", orvo::CopyFile},
    {"remove", orvo::Remove},
    {"startDownloading", orvo::StartDownloading},
    {"sha256", orvo::Sha256},
    {"startQuery", orvo::StartQuery},
    {"watchIdentity", orvo::WatchIdentity},
    {"unsubscribe", orvo::Unsubscribe},
};

}  // namespace

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  for (const Export& entry : kExports) {
    napi_value function = nullptr;
    napi_create_function(env, entry.name, NAPI_AUTO_LENGTH, entry.callback, nullptr, &function);
    napi_set_named_property(env, exports, entry.name, function);
  }
  // Ends this environment's subscriptions when it is torn down (a worker thread ending).
  napi_add_env_cleanup_hook(env, orvo::CleanupSubscriptions, env);
  return exports;
}

}  // extern "C"
