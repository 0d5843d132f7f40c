#include "platform/keyboard/x11_selection_offer.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace selection_helper::keyboard {
namespace {

// A requestor that takes no INCR step for this long is dropped.
constexpr auto kStepLimit = std::chrono::seconds(10);
constexpr std::size_t kLargestChunk = 256u << 10;

}  // namespace

Bool isPropertyNotice(Display*, XEvent* event, XPointer argument) {
  const auto* match = reinterpret_cast<const PropertyMatch*>(argument);
  return event->type == PropertyNotify && event->xproperty.window == match->window &&
         event->xproperty.atom == match->property && event->xproperty.state == PropertyNewValue;
}

Bool anyEvent(Display*, XEvent*, XPointer) { return True; }

bool waitForEvent(Display* display, XEvent& event, Bool (*match)(Display*, XEvent*, XPointer),
                  XPointer argument, SteadyTime deadline) {
  while (true) {
    if (XCheckIfEvent(display, &event, match, argument)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    XFlush(display);
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (::poll(&descriptor, 1, static_cast<int>(wait)) > 0 && (descriptor.revents & (POLLERR | POLLHUP)) != 0) {
      // The connection is gone: reading it hands the loss to Xlib's handler.
      XEventsQueued(display, QueuedAfterReading);
      return false;
    }
  }
}

std::optional<Time> serverTime(Display* display, Window window, SteadyTime deadline) {
  const Atom property = XInternAtom(display, "_ORVO_TIMESTAMP", False);
  XChangeProperty(display, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  PropertyMatch match{window, property};
  XEvent event;
  if (!waitForEvent(display, event, isPropertyNotice, reinterpret_cast<XPointer>(&match), deadline)) {
    return std::nullopt;
  }
  return event.xproperty.time;
}

SelectionOffer::SelectionOffer(Display* display, Window window, Atom selection)
    : display_(display), window_(window), selection_(selection) {
  targets_ = XInternAtom(display_, "TARGETS", False);
  timestamp_ = XInternAtom(display_, "TIMESTAMP", False);
  incr_ = XInternAtom(display_, "INCR", False);
  atom_ = XA_ATOM;
  integer_ = XA_INTEGER;
  long largest = XExtendedMaxRequestSize(display_);
  if (largest == 0) largest = XMaxRequestSize(display_);
  // Four bytes a unit, less room for the request's own fields.
  chunk_ = std::min(kLargestChunk, static_cast<std::size_t>(largest) * 4 - 1024);
  chunk_ -= chunk_ % 4;
}

SelectionOffer::~SelectionOffer() {
  while (!transfers_.empty()) forget(transfers_.size() - 1);
}

bool SelectionOffer::take(std::vector<ClipboardFormat> formats, Time time) {
  formats_ = std::move(formats);
  time_ = time;
  XSetSelectionOwner(display_, selection_, window_, time);
  owned_ = XGetSelectionOwner(display_, selection_) == window_;
  return owned_;
}

bool SelectionOffer::handle(const XEvent& event) {
  if (event.type == SelectionRequest && event.xselectionrequest.owner == window_) {
    answer(event.xselectionrequest);
    return true;
  }
  if (event.type == SelectionClear && event.xselectionclear.window == window_ &&
      event.xselectionclear.selection == selection_) {
    owned_ = false;
    return true;
  }
  if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
    for (Transfer& transfer : transfers_) {
      if (transfer.requestor == event.xproperty.window && transfer.property == event.xproperty.atom) {
        step(transfer);
        expire(std::chrono::steady_clock::now());
        return true;
      }
    }
  }
  return false;
}

void SelectionOffer::answer(const XSelectionRequestEvent& request) {
  // Clients from before ICCCM name no property: the target's own atom serves.
  const Atom property = request.property == None ? request.target : request.property;
  bool given = false;
  if (request.selection == selection_ && owned_) {
    if (request.target == targets_) {
      std::vector<long> atoms{static_cast<long>(targets_), static_cast<long>(timestamp_)};
      for (const ClipboardFormat& format : formats_) atoms.push_back(static_cast<long>(format.target));
      XChangeProperty(display_, request.requestor, property, atom_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      given = true;
    } else if (request.target == timestamp_) {
      const long time = static_cast<long>(time_);
      XChangeProperty(display_, request.requestor, property, integer_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      given = true;
    } else {
      const auto format = std::find_if(formats_.begin(), formats_.end(), [&](const ClipboardFormat& f) {
        return f.target == request.target;
      });
      if (format != formats_.end()) {
        if (format->data.size() <= chunk_) {
          given = write(request.requestor, property, format->type, format->format, format->data.data(),
                        format->data.size());
          delivered_ = delivered_ || given;
        } else {
          // Large: announced with INCR, then sent a chunk at a time as the
          // requestor deletes the property.
          XSelectInput(display_, request.requestor, PropertyChangeMask);
          const long size = static_cast<long>(format->data.size());
          XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back(Transfer{request.requestor, property, &*format, 0, false,
                                        std::chrono::steady_clock::now() + kStepLimit});
          given = true;
        }
      }
    }
  }
  XEvent notice{};
  notice.xselection.type = SelectionNotify;
  notice.xselection.display = display_;
  notice.xselection.requestor = request.requestor;
  notice.xselection.selection = request.selection;
  notice.xselection.target = request.target;
  notice.xselection.property = given ? property : None;
  notice.xselection.time = request.time;
  XSendEvent(display_, request.requestor, False, NoEventMask, &notice);
  XFlush(display_);
}

bool SelectionOffer::write(Window requestor, Atom property, Atom type, int format, const char* data,
                           std::size_t bytes) {
  const int itemSize = format / 8;
  const int items = static_cast<int>(bytes / static_cast<std::size_t>(itemSize));
  if (format == 32) {
    // Xlib takes 32-bit items as longs.
    std::vector<long> longs(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) {
      std::uint32_t item = 0;
      std::memcpy(&item, data + static_cast<std::ptrdiff_t>(i) * 4, 4);
      longs[static_cast<std::size_t>(i)] = static_cast<long>(item);
    }
    XChangeProperty(display_, requestor, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(longs.data()), items);
  } else {
    XChangeProperty(display_, requestor, property, type, format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), items);
  }
  return true;
}

void SelectionOffer::step(Transfer& transfer) {
  const ClipboardFormat& format = *transfer.format;
  const std::size_t left = format.data.size() - transfer.sent;
  const std::size_t bytes = std::min(left, chunk_);
  // A zero-length chunk ends the transfer.
  write(transfer.requestor, transfer.property, format.type, format.format, format.data.data() + transfer.sent,
        bytes);
  XFlush(display_);
  transfer.sent += bytes;
  transfer.finished = bytes == 0;
  transfer.deadline = std::chrono::steady_clock::now() + kStepLimit;
  if (transfer.finished) delivered_ = true;
}

void SelectionOffer::expire(SteadyTime now) {
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    if (transfers_[i].finished || transfers_[i].deadline <= now) forget(i);
  }
}

std::optional<SteadyTime> SelectionOffer::nextExpiry() const {
  std::optional<SteadyTime> next;
  for (const Transfer& transfer : transfers_) {
    if (!next || transfer.deadline < *next) next = transfer.deadline;
  }
  return next;
}

void SelectionOffer::forget(std::size_t index) {
  const Window requestor = transfers_[index].requestor;
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
  const bool stillUsed = std::any_of(transfers_.begin(), transfers_.end(),
                                     [requestor](const Transfer& t) { return t.requestor == requestor; });
  if (!stillUsed) XSelectInput(display_, requestor, NoEventMask);
}

void SelectionOffer::release() {
  // At the time it was taken: the server ignores the request when another client
  // took the selection since.
  if (owned_) XSetSelectionOwner(display_, selection_, None, time_);
  owned_ = false;
  XFlush(display_);
}

}  // namespace selection_helper::keyboard
