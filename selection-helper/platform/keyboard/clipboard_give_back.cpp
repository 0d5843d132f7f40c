/*
 * Releases the replacement unless the serving process took the clipboard over; ends the server
 * whenever a copy was served.
 */
#include "platform/keyboard/clipboard_give_back.h"

namespace selection_helper::keyboard {

void giveClipboardBack(const ClipboardGiveBack& steps) {
  if (!steps.copyServed) {
    if (steps.holdsReplacement) steps.release();
    return;
  }
  const bool taken = steps.holdsReplacement && steps.handOver();
  steps.endServer();
  if (steps.holdsReplacement && !taken) steps.release();
}

}  // namespace selection_helper::keyboard
