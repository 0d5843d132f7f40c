// How a clipboard lent to a paste is given back, whatever happened during the paste:
// the saved copy goes back when it can, and the replacement never stays behind.
// Pure: the display's side comes in as steps.
#pragma once

#include <functional>

namespace selection_helper::keyboard {

struct ClipboardGiveBack {
  // The helper still holds the clipboard, with the replacement in it (nobody else
  // has taken it meanwhile).
  bool holdsReplacement = false;
  // A serving process holds the saved copy (the clipboard was not empty before).
  bool copyServed = false;
  // Tells the serving process to take the clipboard over; true once it has.
  std::function<bool()> handOver;
  // Ends the serving process; unless it took over, it leaves the clipboard alone.
  std::function<void()> endServer;
  // Gives the clipboard up: empty, which is better than the replacement.
  std::function<void()> release;
};

void giveClipboardBack(const ClipboardGiveBack& steps);

}  // namespace selection_helper::keyboard
