// One X11 selection held by a window of this process: answers TARGETS, TIMESTAMP
// and the formats it was given, large ones in INCR steps, each step bounded so a
// requestor that stops reading cannot hold anything up.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/keyboard/clipboard_content.h"

namespace selection_helper::keyboard {

using SteadyTime = std::chrono::steady_clock::time_point;

// A timestamp from the server: a zero-length append to a property of `window`, which
// must select PropertyChangeMask. Nothing when no notice came by `deadline`.
std::optional<Time> serverTime(Display* display, Window window, SteadyTime deadline);

// A new value of `property` on `window`, for the event predicates below.
struct PropertyMatch {
  Window window;
  Atom property;
};

// Event predicates for XCheckIfEvent and waitForEvent: a PropertyNotify of a new value
// matching a PropertyMatch, and any event at all.
Bool isPropertyNotice(Display*, XEvent* event, XPointer argument);
Bool anyEvent(Display*, XEvent*, XPointer);

// Waits for an event that `match` accepts, leaving others queued; false at `deadline`.
bool waitForEvent(Display* display, XEvent& event, Bool (*match)(Display*, XEvent*, XPointer),
                  XPointer argument, SteadyTime deadline);

class SelectionOffer {
 public:
  SelectionOffer(Display* display, Window window, Atom selection);
  ~SelectionOffer();
  SelectionOffer(const SelectionOffer&) = delete;
  SelectionOffer& operator=(const SelectionOffer&) = delete;

  // Becomes the selection's owner at `time`, offering `formats`; false when the
  // server did not make this window the owner.
  bool take(std::vector<ClipboardFormat> formats, Time time);
  // Handles the event when it concerns the offer; false when it does not.
  bool handle(const XEvent& event);
  // Drops transfers whose requestor read nothing for a while.
  void expire(SteadyTime now);
  // When the next transfer would expire, if any runs.
  std::optional<SteadyTime> nextExpiry() const;
  // Until another client took the selection.
  bool owned() const { return owned_; }
  // Whether a requestor received one of the formats in full.
  bool delivered() const { return delivered_; }
  // Gives the selection up unless another client took it since.
  void release();
  Time time() const { return time_; }

 private:
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    const ClipboardFormat* format = nullptr;
    std::size_t sent = 0;
    bool finished = false;
    SteadyTime deadline;
  };

  void answer(const XSelectionRequestEvent& request);
  bool write(Window requestor, Atom property, Atom type, int format, const char* data, std::size_t bytes);
  void step(Transfer& transfer);
  void forget(std::size_t index);

  Display* display_;
  Window window_;
  Atom selection_;
  Atom targets_, timestamp_, incr_, atom_, integer_;
  std::vector<ClipboardFormat> formats_;
  std::vector<Transfer> transfers_;
  std::size_t chunk_;
  Time time_ = CurrentTime;
  bool owned_ = false;
  bool delivered_ = false;
};

}  // namespace selection_helper::keyboard
