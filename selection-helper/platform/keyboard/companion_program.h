// selection-helper-clipboard, the small program that outlives a run to give back what
// the run lent: the user's clipboard after a paste, the keyboard after typing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace selection_helper::keyboard {

inline constexpr const char* kCompanionName = "selection-helper-clipboard";
// Its argument when it watches a typed write's loan of the keyboard (on the display
// named by DISPLAY) rather than serve a clipboard.
inline constexpr const char* kWatchKeyboardLoan = "--keyboard-loan";

// Starts it from the program's own folder, in a session of its own (it outlives the
// run, and no terminal's signals reach it), with `input` as its standard input,
// `output` as its standard output (-1: /dev/null) and standard error on /dev/null.
std::optional<pid_t> spawnCompanion(const std::vector<std::string>& arguments, int input, int output);

}  // namespace selection_helper::keyboard
