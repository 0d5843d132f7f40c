// The interface between the program and its AT-SPI2 module.
#pragma once

#include <dbus/dbus.h>

#include "platform/platform.h"

// File name of the module; it lies beside the program.
inline constexpr const char* kAtspiModuleFileName = "libselection-helper-atspi.so";

// Creates the module's platform (1: prompts switch accessibility on), on the
// accessibility bus at `busAddress` when it is not empty; the caller owns the
// result. `session` and `bus`, when not null, are open connections to the session
// bus and to that accessibility bus, which the caller keeps open for as long as the
// result lives. Nothing when it cannot be made.
extern "C" selection_helper::Platform* selection_helper_create_atspi_platform(int promptAction,
                                                                             const char* busAddress,
                                                                             DBusConnection* session,
                                                                             DBusConnection* bus);
using CreateAtspiPlatform = selection_helper::Platform* (*)(int promptAction, const char* busAddress,
                                                            DBusConnection* session, DBusConnection* bus);
