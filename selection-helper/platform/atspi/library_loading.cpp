#include "platform/atspi/library_loading.h"

#include <dlfcn.h>

#include <array>

namespace selection_helper::atspi {

bool loadAccessibilityLibraries() {
  static const bool loaded = [] {
    // Dependencies first; each goes into the global scope, where the module's calls
    // are looked up.
    static constexpr std::array<const char*, 5> kLibraries{
        "libglib-2.0.so.0", "libgobject-2.0.so.0", "libatspi.so.0", "libX11.so.6", "libXtst.so.6"};
    for (const char* library : kLibraries) {
      // Kept for the rest of the run: libatspi and GLib keep state that outlives any call.
      if (::dlopen(library, RTLD_NOW | RTLD_GLOBAL) == nullptr) return false;
    }
    return true;
  }();
  return loaded;
}

}  // namespace selection_helper::atspi
