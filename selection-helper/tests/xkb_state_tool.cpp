// The end-to-end tests' view of the X keyboard: prints the XKB state, and sets
// latches, locks, the group and StickyKeys as a user would.
//
//   xkb_state_tool state
//   xkb_state_tool lock-mods AFFECT VALUES | latch-mods AFFECT VALUES | lock-group N | sticky 0|1
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Exit code 2 for no command, an unknown command or a wrong argument count; 1 when no display can
// be opened.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const std::string command = argv[1];
  // Base 0 takes "0x3" as hex, "010" as octal and plain digits as decimal; e.g. lock-mods 0x3 0x1
  // touches two modifier bits and sets only the lowest.
  const auto number = [&](int i) { return static_cast<unsigned>(std::strtoul(argv[i], nullptr, 0)); };
  if (command == "state") {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    XkbDescPtr xkb = XkbAllocKeyboard();
    XkbGetControls(display, XkbAllControlsMask, xkb);
    const bool sticky = (xkb->ctrls->enabled_ctrls & XkbStickyKeysMask) != 0;
    XkbFreeKeyboard(xkb, 0, True);
    char down[32] = {};
    XQueryKeymap(display, down);
    std::string keys;
    // XQueryKeymap fills 32 bytes, one bit per keycode: bit code%8 of byte code/8. Keycode 50 is
    // bit 2 of byte 6. X keycodes start at 8.
    for (int code = 8; code < 256; ++code) {
      if ((down[code / 8] >> (code % 8)) & 1) keys += " " + std::to_string(code);
    }
    const Atom loan = XInternAtom(display, "_ORVO_SELECTION_HELPER_KEYBOARD_LOAN", False);
    int count = 0;
    Atom* properties = XListProperties(display, DefaultRootWindow(display), &count);
    bool lent = false;
    // lent is true when the root window carries a property with this atom's name.
    for (int i = 0; i < count; ++i) lent = lent || properties[i] == loan;
    if (properties != nullptr) XFree(properties);
    std::printf("{\"base\": %u, \"latched\": %u, \"locked\": %u, \"base_group\": %d, \"latched_group\": %d, "
                "\"locked_group\": %d, \"sticky\": %s, \"lent\": %s, \"down\": [%s]}\n",
                state.base_mods, state.latched_mods, state.locked_mods, state.base_group, state.latched_group,
                state.locked_group, sticky ? "true" : "false", lent ? "true" : "false",
                keys.empty() ? "" : [&] {
                  std::string list;
                  // Turns " 37 50" into "37,50": the leading space is skipped and every other
                  // space becomes a comma.
                  for (std::size_t i = 1; i < keys.size(); ++i) list += keys[i] == ' ' ? ',' : keys[i];
                  return list;
                }().c_str());
  } else if (command == "lock-mods" && argc == 4) {
    XkbLockModifiers(display, XkbUseCoreKbd, number(2), number(3));
  } else if (command == "latch-mods" && argc == 4) {
    XkbLatchModifiers(display, XkbUseCoreKbd, number(2), number(3));
  } else if (command == "lock-group" && argc == 3) {
    XkbLockGroup(display, XkbUseCoreKbd, number(2));
  } else if (command == "sticky" && argc == 3) {
    // The mask limits the change to StickyKeys; any nonzero argument turns it on.
    XkbChangeEnabledControls(display, XkbUseCoreKbd, XkbStickyKeysMask, number(2) ? XkbStickyKeysMask : 0);
  } else {
    XCloseDisplay(display);
    return 2;
  }
  // Waits until the server has handled the request, so the change is in place before the tool
  // exits.
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
