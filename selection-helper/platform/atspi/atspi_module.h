// The interface between the program and its AT-SPI2 module.
#pragma once

#include "platform/platform.h"

// File name of the module; it lies beside the program.
inline constexpr const char* kAtspiModuleFileName = "libselection-helper-atspi.so";

// Creates the module's platform (1: prompts switch accessibility on); the caller
// owns the result. Nothing when it cannot be made.
extern "C" selection_helper::Platform* selection_helper_create_atspi_platform(int promptAction);
using CreateAtspiPlatform = selection_helper::Platform* (*)(int promptAction);
