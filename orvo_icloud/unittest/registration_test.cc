// Loads the built addon the way a runtime does and registers it into the stand-in
// runtime, whose napi_* functions this test program exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "fake_napi.h"

namespace {

using fake_js::Kind;

TEST(Registration, ExportsTheFunctionsInTableOrderAndDeclaresVersion8) {
  // RTLD_NOW resolves every symbol at load time, so a napi_* function the addon needs but this
  // program does not export makes dlopen fail here rather than at the first call.
  void* module = dlopen(ORVO_ICLOUD_ADDON_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto version = reinterpret_cast<int32_t (*)()>(dlsym(module, "node_api_module_get_api_version_v1"));
  auto registerModule =
      reinterpret_cast<napi_value (*)(napi_env, napi_value)>(dlsym(module, "napi_register_module_v1"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(registerModule, nullptr);
  // The version function is called twice, and both calls must report 8.
  EXPECT_EQ(version(), 8);
  EXPECT_EQ(version(), 8);

  fake_js::Env env;
  fake_js::Value* exports = env.Make(Kind::kObject);
  napi_value returned = registerModule(env.handle(), reinterpret_cast<napi_value>(exports));
  EXPECT_EQ(reinterpret_cast<fake_js::Value*>(returned), exports) << "the same exports object";
  std::vector<std::string> names;
  // The properties are walked in their stored order, so the name list built here checks the order
  // in which registration defined the functions, not just which ones exist.
  for (const auto& [name, value] : exports->properties) {
    EXPECT_EQ(value->kind, Kind::kFunction) << name;
    EXPECT_EQ(value->text, name) << "the function carries its property's name";
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"resolveContainer", "isSignedIn", "identityTokenHash",
                                             "list", "readFile", "writeFile", "copyFile", "remove",
                                             "startDownloading", "sha256", "startQuery",
                                             "watchIdentity", "unsubscribe"}));
  // Each registration adds exactly one hook to its environment, and the second environment below
  // is checked the same way.
  EXPECT_EQ(env.cleanupHooks.size(), 1u) << "one clean-up hook for the environment";

  // A second environment gets functions of its own.
  fake_js::Env second;
  fake_js::Value* secondExports = second.Make(Kind::kObject);
  registerModule(second.handle(), reinterpret_cast<napi_value>(secondExports));
  ASSERT_EQ(secondExports->properties.size(), names.size());
  // The first entries differ between the two exports objects, so the second registration made new
  // function values instead of reusing the first environment's.
  EXPECT_NE(secondExports->properties[0].second, exports->properties[0].second);
  EXPECT_EQ(second.cleanupHooks.size(), 1u);
  dlclose(module);
}

}  // namespace
