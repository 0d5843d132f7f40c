// The clipboard of GNOME on Wayland, lent through the clipboard of mutter's remote
// desktop session (the one whose keys press Ctrl+V): the user's content is read in
// every type it is offered in, the replacement offered for one paste, and the saved
// types offered again afterwards.
//
// Once the helper's session ends, mutter keeps a copy of the last text it saw in the
// clipboard and offers that: the user's text stays, types that are not text (an image)
// last only as long as the run.
#pragma once

#include <memory>
#include <string>

#include "platform/atspi/bus_connection.h"
#include "platform/keyboard/clipboard.h"

namespace selection_helper::keyboard {

// `bus` holds the remote desktop session at `session`, and outlives the clipboard.
std::unique_ptr<Clipboard> openMutterClipboard(const atspi::BusConnection& bus, std::string session);

}  // namespace selection_helper::keyboard
