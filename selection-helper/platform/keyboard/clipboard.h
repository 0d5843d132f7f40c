// The desktop's clipboard, as the paste of a replacement needs it: copy what it holds,
// hold the replacement for one paste, and give the copy back exactly afterwards.
#pragma once

#include <memory>
#include <string_view>

namespace selection_helper::keyboard {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Copies everything the clipboard holds now (every format, byte for byte), or
  // notes that it is empty. False when it cannot be copied exactly within a short
  // bound (its owner does not answer, refuses a format, offers too much): then the
  // clipboard must not be used.
  virtual bool save() = 0;
  // Makes the clipboard hold `utf8`, after a save. False when it could not; the
  // clipboard is then still the saved one and restore() only tidies up.
  virtual bool offer(std::string_view utf8) = 0;
  // Answers applications asking for the offered text, for at most `seconds`; true as
  // soon as one has received it as text.
  virtual bool serve(double seconds) = 0;
  // Puts the saved clipboard back: empty again, or the saved formats served by a
  // process of their own. Called once, after any of the steps above.
  virtual void restore() = 0;
};

// The X11 display's CLIPBOARD selection (XWayland included). Nothing without one.
std::unique_ptr<Clipboard> openClipboard();

}  // namespace selection_helper::keyboard
