// selection-helper-clipboard: gives a user's clipboard back after the helper lent it
// to a paste. Started by the helper with a copy of the clipboard on standard input;
// takes the clipboard over with that copy when told to (or when the helper vanished
// while the clipboard was still its own or empty), then serves it until another client
// takes the clipboard or the display goes away. Writes nothing but one answer byte.
//
// Started with --keyboard-loan, it watches a typed write's loan of the keyboard
// instead: once the helper's end of its standard input closes, however the helper
// ended, it puts back what the helper left borrowed (see keyboard_loan.h).
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/keyboard/clipboard_content.h"
#include "platform/keyboard/companion_program.h"
#include "platform/keyboard/keyboard_loan.h"
#include "platform/keyboard/x11_key_display.h"
#include "platform/keyboard/x11_selection_offer.h"

namespace {

using namespace selection_helper::keyboard;
using Clock = std::chrono::steady_clock;

// The helper writes the copy at once; its whole run is bounded well below this.
constexpr auto kCopyBound = std::chrono::seconds(5);
constexpr auto kWordBound = std::chrono::seconds(10);
// A typed write ends well within this; one that is stopped keeps its loan, and puts it
// back itself once it goes on.
constexpr auto kLoanWatchBound = std::chrono::seconds(10);
// The helper's descriptors close while its process is still ending.
constexpr auto kExitBound = std::chrono::seconds(2);

int ignoreError(Display*, XErrorEvent*) { return 0; }
int displayGone(Display*) { _exit(0); }

// Reads exactly `size` bytes from standard input by `deadline`.
bool readExactly(std::string& out, std::size_t size, Clock::time_point deadline) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd descriptor{0, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = ::read(0, out.data() + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The helper's word, or nothing when it went away (end of input) or said nothing.
std::optional<char> word() {
  pollfd descriptor{0, POLLIN, 0};
  const int ready = ::poll(&descriptor, 1, static_cast<int>(std::chrono::milliseconds(kWordBound).count()));
  char byte = 0;
  if (ready <= 0 || ::read(0, &byte, 1) != 1) return std::nullopt;
  return byte;
}

// Waits for the helper's word, then takes the clipboard over with the copy when it
// should, and serves it for as long as it holds it.
int serveCopy(Display* display, ClipboardHandOver& handOver) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);

  const std::optional<char> told = word();
  ::close(0);
  if (told == kLeaveClipboard) return 0;
  if (!told) {
    // The helper is gone or stuck without a word: what it held must not stay. A
    // clipboard someone else took since is theirs.
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner != None && owner != static_cast<Window>(handOver.helperWindow)) return 0;
  } else if (*told != kTakeClipboard) {
    return 1;
  }

  SelectionOffer offer(display, window, clipboard);
  const std::optional<Time> time = serverTime(display, window, Clock::now() + std::chrono::seconds(1));
  const bool taken = time && offer.take(std::move(handOver.formats), *time);
  if (told) {
    const char answer = taken ? kClipboardTaken : '0';
    [[maybe_unused]] const ssize_t ignored = ::write(1, &answer, 1);
  }
  ::close(1);
  while (taken && offer.owned()) {
    XEvent event;
    const auto until = offer.nextExpiry().value_or(Clock::now() + std::chrono::hours(24));
    if (waitForEvent(display, event, anyEvent, nullptr, until)) offer.handle(event);
    offer.expire(Clock::now());
  }
  return 0;
}

// Waits until the helper's end of standard input closes, then puts back the loan it
// left, once its process is gone.
int watchKeyboardLoan() {
  const auto deadline = Clock::now() + kLoanWatchBound;
  char ignored[64];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd descriptor{0, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::read(0, ignored, sizeof ignored);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  ::close(0);
  std::unique_ptr<KeyDisplay> display = openX11KeyDisplay();
  if (!display) return 1;
  const auto until = Clock::now() + kExitBound;
  while (display->loanRecord() && !putBackAbandonedLoan(*display) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], kWatchKeyboardLoan) == 0) {
    XSetIOErrorHandler(displayGone);
    return watchKeyboardLoan();
  }
  const auto copyDeadline = Clock::now() + kCopyBound;
  std::string header, body;
  if (!readExactly(header, kHandOverHeader, copyDeadline)) return 1;
  const std::optional<std::size_t> length = handOverBodyLength(header);
  if (!length || !readExactly(body, *length, copyDeadline)) return 1;
  std::optional<ClipboardHandOver> handOver = decodeHandOver(body);
  body.clear();
  body.shrink_to_fit();
  if (!handOver) return 1;

  XSetErrorHandler(ignoreError);
  XSetIOErrorHandler(displayGone);
  Display* display = XOpenDisplay(handOver->display.c_str());
  if (display == nullptr) return 1;
  const int status = serveCopy(display, *handOver);
  XCloseDisplay(display);
  return status;
}
