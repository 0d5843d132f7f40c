/*
 * A round trip with a deadline: a sync request is sent, and events are read with the prepare_read,
 * poll and read_events sequence until its done callback sets the flag. Every read that was
 * prepared is either read or cancelled.
 */
#include "platform/keyboard/wayland_roundtrip.h"

#include <poll.h>

#include <cerrno>

namespace selection_helper::keyboard {
namespace {

void onDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }

constexpr wl_callback_listener kCallbackListener{onDone};

}  // namespace

bool roundtrip(wl_display* display, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (callback == nullptr) return false;
  wl_callback_add_listener(callback, &kCallbackListener, &done);
  bool ok = true;
  while (!done && ok) {
    // prepare_read fails while events are queued; dispatching them may itself run onDone.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) {
        ok = false;
        break;
      }
    }
    if (!ok || done) {
      if (ok) wl_display_cancel_read(display);
      break;
    }
    short events = POLLIN;
    // EAGAIN means the socket is full: POLLOUT is also awaited, and the next pass flushes again.
    if (wl_display_flush(display) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display);
        ok = false;
        break;
      }
      events |= POLLOUT;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{wl_display_get_fd(display), events, 0};
    // Once the deadline has passed, ready is 0, which counts as failure.
    const int ready = left.count() > 0 ? poll(&entry, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display);
      continue;
    }
    if (ready <= 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    // Only writable: the read is cancelled and the loop flushes again.
    if ((entry.revents & POLLIN) == 0) {
      wl_display_cancel_read(display);
      continue;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) ok = false;
  }
  wl_callback_destroy(callback);
  // done alone is not enough: a protocol error may have ended the connection meanwhile.
  return ok && done && wl_display_get_error(display) == 0;
}

}  // namespace selection_helper::keyboard
