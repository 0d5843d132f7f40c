// The X11 keyboard: XTest keystrokes and XKB state on the display named by DISPLAY,
// with what the typing borrows put back however the run ends. What to press,
// neutralise and put back is decided in borrowing_keyboard.cpp.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/keyboard/borrowing_keyboard.h"
#include "platform/keyboard/companion_program.h"
#include "platform/keyboard/keyboard_backends.h"
#include "platform/keyboard/x11_key_display.h"
#include "platform/run_deadline.h"

namespace selection_helper::keyboard {
namespace {

// The process's last step at its bound or on SIGTERM/SIGINT: the run's thread is
// stopped between keystrokes and its loan put back over a connection of this
// thread's own (the run's may be in the middle of a request).
void putBackThisRunsLoan() {
  stopKeystrokes(std::chrono::milliseconds(150));
  std::unique_ptr<KeyDisplay> display = openX11KeyDisplay();
  if (!display) return;
  const std::optional<std::string> record = display->loanRecord();
  const std::optional<KeyboardLoan> loan = record ? KeyboardLoan::decode(*record) : std::nullopt;
  if (!loan || !loan->sameBorrower(loanOfThisProcess())) return;
  putBack(*display, *loan);
  display->clearLoanRecord();
  display->sync();
}

// The companion program watching this run's loan: it holds the other end of a pipe
// that closes when this run ends, however it ends (SIGKILL included), and then puts
// back whatever the run left borrowed.
class LoanWatch {
 public:
  ~LoanWatch() {
    if (pipe_ >= 0) ::close(pipe_);
  }
  void start() {
    if (pipe_ >= 0) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // Started or not, the loan is still recorded for the next run to find.
    spawnCompanion({kWatchKeyboardLoan}, ends[0], -1);
    ::close(ends[0]);
    pipe_ = ends[1];
  }

 private:
  int pipe_ = -1;
};

// The display went away mid-run. Xlib would end the process at once, with no reply
// and a failing status: the thread waits instead, and the watchdog answers and ends
// the run at its bound.
int waitForTheBound(Display*) {
  for (;;) pause();
}

}  // namespace

std::unique_ptr<Keyboard> openX11Keyboard() {
  XSetIOErrorHandler(waitForTheBound);
  std::unique_ptr<KeyDisplay> display = openX11KeyDisplay();
  if (!display) return nullptr;
  setLastStep(putBackThisRunsLoan);
  auto watch = std::make_shared<LoanWatch>();
  return std::make_unique<BorrowingKeyboard>(std::move(display), loanOfThisProcess(),
                                             [watch] { watch->start(); });
}

}  // namespace selection_helper::keyboard
