// The libraries only the typed write needs (libatspi with GLib, and Xlib with XTest)
// are loaded when it first runs, not with the module: loading them costs a capture
// more than all its calls on the bus. The module is linked without them and loaded
// with lazy binding, so its calls into them are bound on first use, after this.
#pragma once

namespace selection_helper::atspi {

// Loads them into the process's global scope once; false when one cannot be loaded.
bool loadAccessibilityLibraries();

}  // namespace selection_helper::atspi
