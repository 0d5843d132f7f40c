// The CLIPBOARD selection of an X11 display, saved, lent to one paste and given back.
//
// An X client cannot hand a selection back to its previous owner, so a saved content
// is given back by a small program of its own (selection-helper-clipboard, installed
// beside the helper): started before the clipboard is taken, fed the copy through a
// pipe, and told to take the clipboard over once the paste is over. When the helper
// vanishes without telling it, it takes over by itself if the clipboard is empty or
// still the helper's, so the replacement does not stay there.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/keyboard/clipboard.h"
#include "platform/keyboard/clipboard_content.h"
#include "platform/keyboard/clipboard_give_back.h"
#include "platform/keyboard/companion_program.h"
#include "platform/keyboard/x11_selection_offer.h"
#include "platform/posix_process_io.h"

namespace selection_helper::keyboard {
namespace {

// Copying what the clipboard holds: every wait together, however many formats.
constexpr auto kSaveBound = std::chrono::milliseconds(300);
// Handing the copy to the serving program and hearing it took the clipboard over.
constexpr auto kHandOverBound = std::chrono::milliseconds(1000);
// How long an application that received the text may stay silent before it counts
// as done asking.
constexpr auto kQuiet = std::chrono::milliseconds(150);

using Clock = std::chrono::steady_clock;

int ignoreError(Display*, XErrorEvent*) { return 0; }

struct NoticeMatch {
  Window window;
  Atom selection;
  Atom target;
};

Bool isSelectionNotice(Display*, XEvent* event, XPointer argument) {
  const auto* match = reinterpret_cast<const NoticeMatch*>(argument);
  return event->type == SelectionNotify && event->xselection.requestor == match->window &&
         event->xselection.selection == match->selection && event->xselection.target == match->target;
}

// Targets that describe the selection or act on it rather than hold its content.
std::set<Atom> metaTargets(Display* display) {
  static constexpr const char* kMeta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                          "INSERT_SELECTION", "INSERT_PROPERTY"};
  std::set<Atom> atoms;
  for (const char* name : kMeta) atoms.insert(XInternAtom(display, name, False));
  return atoms;
}

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(Display* display) : display_(display) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    property_ = XInternAtom(display_, "_ORVO_CLIPBOARD_COPY", False);
    incr_ = XInternAtom(display_, "INCR", False);
    offer_.emplace(display_, window_, clipboard_);
  }

  ~X11Clipboard() override {
    endServer();
    offer_.reset();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  bool save() override {
    const auto deadline = Clock::now() + kSaveBound;
    owner_ = XGetSelectionOwner(display_, clipboard_);
    if (owner_ == None) return saved_ = true;
    const std::optional<Time> time = serverTime(display_, window_, deadline);
    if (!time) return false;
    time_ = *time;
    ClipboardFormat list;
    if (!convert(XInternAtom(display_, "TARGETS", False), deadline, list) || list.format != 32) return false;
    const std::set<Atom> meta = metaTargets(display_);
    std::set<Atom> seen;
    std::size_t total = 0;
    for (std::size_t i = 0; i + 4 <= list.data.size(); i += 4) {
      std::uint32_t target = 0;
      std::memcpy(&target, list.data.data() + i, 4);
      if (target == None || meta.contains(target) || !seen.insert(target).second) continue;
      ClipboardFormat format;
      if (!convert(target, deadline, format)) return false;
      total += format.data.size();
      if (total > kClipboardLimit) return false;
      formats_.push_back(std::move(format));
    }
    // The copy is the content of one owner, start to end.
    return saved_ = XGetSelectionOwner(display_, clipboard_) == owner_;
  }

  bool offer(std::string_view utf8) override {
    if (!saved_ || XGetSelectionOwner(display_, clipboard_) != owner_) return false;
    if (owner_ != None && !startServer()) return false;
    const std::optional<Time> time = serverTime(display_, window_, Clock::now() + kSaveBound);
    if (!time) return false;
    return offer_->take(textFormats(utf8), *time);
  }

  bool serve(double seconds) override {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // An application may ask again right after it got the text (Chromium asks for
    // the formats once more) and answers nothing else meanwhile: served until quiet.
    // Lost to another client: nothing more to answer, but the pause still passes.
    auto quietFrom = Clock::now();
    while (true) {
      const bool done = offer_->delivered() || !offer_->owned();
      const auto until = done ? std::min(deadline, quietFrom + kQuiet) : deadline;
      if (Clock::now() >= until) break;
      if (handleEvents(until)) quietFrom = Clock::now();
    }
    return offer_->delivered();
  }

  void restore() override {
    if (!saved_) return;
    saved_ = false;
    handleEvents(Clock::now());
    giveClipboardBack({.holdsReplacement = offer_->owned() && XGetSelectionOwner(display_, clipboard_) == window_,
                       .copyServed = server_ > 0,
                       .handOver = [this] { return handOver(); },
                       .endServer = [this] { endServer(); },
                       .release = [this] { offer_->release(); }});
  }

 private:
  // Asks the owner for `target` and reads the answer into `out`; false when refused,
  // too large or not there by `deadline`.
  bool convert(Atom target, Clock::time_point deadline, ClipboardFormat& out) {
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, target, property_, window_, time_);
    NoticeMatch match{window_, clipboard_, target};
    XEvent event;
    if (!waitForEvent(display_, event, isSelectionNotice, reinterpret_cast<XPointer>(&match), deadline)) {
      return false;
    }
    if (event.xselection.property == None) return false;
    // Notices of the property's value so far came before the answer: only later
    // ones can be INCR steps.
    PropertyMatch property{window_, property_};
    while (XCheckIfEvent(display_, &event, isPropertyNotice, reinterpret_cast<XPointer>(&property))) {
    }
    out = ClipboardFormat{static_cast<std::uint32_t>(target), 0, 8, {}};
    Atom type = None;
    if (!readProperty(out, type)) return false;
    if (type != incr_) {
      out.type = static_cast<std::uint32_t>(type);
      return true;
    }
    // INCR: each deletion of the property asks for the next chunk; an empty one ends.
    out.data.clear();
    while (true) {
      if (!waitForEvent(display_, event, isPropertyNotice, reinterpret_cast<XPointer>(&property), deadline)) {
        return false;
      }
      ClipboardFormat chunk;
      if (!readProperty(chunk, type)) return false;
      if (chunk.data.empty()) return true;
      if (out.data.size() + chunk.data.size() > kClipboardLimit) return false;
      out.type = static_cast<std::uint32_t>(type);
      out.format = chunk.format;
      out.data += chunk.data;
    }
  }

  // Reads and deletes the copy property; items as bytes in this machine's order.
  bool readProperty(ClipboardFormat& out, Atom& type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success) {
      return false;
    }
    if (data != nullptr) XFree(data);
    if (after > kClipboardLimit) return false;
    data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, static_cast<long>((after + 3) / 4), True,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success ||
        after != 0) {
      if (data != nullptr) XFree(data);
      return false;
    }
    out.data.clear();
    if (format == 8 || format == 16) {
      out.data.assign(reinterpret_cast<const char*>(data), items * static_cast<unsigned long>(format / 8));
    } else if (format == 32) {
      const auto* longs = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < items; ++i) {
        const auto item = static_cast<std::uint32_t>(longs[i]);
        out.data.append(reinterpret_cast<const char*>(&item), 4);
      }
    } else if (type != None) {
      if (data != nullptr) XFree(data);
      return false;
    }
    out.format = static_cast<std::uint8_t>(format == 0 ? 8 : format);
    if (data != nullptr) XFree(data);
    return true;
  }

  std::vector<ClipboardFormat> textFormats(std::string_view utf8) {
    std::vector<ClipboardFormat> formats;
    const auto add = [&](const char* name, Atom type, std::string data) {
      formats.push_back(ClipboardFormat{static_cast<std::uint32_t>(XInternAtom(display_, name, False)),
                                        static_cast<std::uint32_t>(type), 8, std::move(data)});
    };
    const Atom utf8Type = XInternAtom(display_, "UTF8_STRING", False);
    add("UTF8_STRING", utf8Type, std::string(utf8));
    add("text/plain;charset=utf-8", XInternAtom(display_, "text/plain;charset=utf-8", False), std::string(utf8));
    if (std::optional<std::string> latin1 = latin1Of(utf8)) add("STRING", XA_STRING, std::move(*latin1));
    return formats;
  }

  static std::optional<std::string> latin1Of(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
        out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
      } else {
        return std::nullopt;
      }
    }
    return out;
  }

  // Handles what has arrived, waiting for more until `deadline`; false when the
  // deadline passed with nothing.
  bool handleEvents(Clock::time_point deadline) {
    XEvent event;
    auto until = deadline;
    if (std::optional<SteadyTime> next = offer_->nextExpiry()) until = std::min(until, *next);
    if (!waitForEvent(display_, event, anyEvent, nullptr, until)) {
      offer_->expire(Clock::now());
      return Clock::now() < deadline;
    }
    do {
      offer_->handle(event);
    } while (XCheckIfEvent(display_, &event, anyEvent, nullptr));
    offer_->expire(Clock::now());
    return true;
  }

  // Starts the serving program and hands it the copy. It waits for word before it
  // touches the clipboard.
  bool startServer() {
    int toServer[2], fromServer[2];
    if (::pipe2(toServer, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromServer, O_CLOEXEC) != 0) {
      ::close(toServer[0]);
      ::close(toServer[1]);
      return false;
    }
    const std::optional<pid_t> pid = spawnCompanion({}, toServer[0], fromServer[1]);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    toServer_ = toServer[1];
    fromServer_ = fromServer[0];
    if (!pid) {
      endServer();
      return false;
    }
    server_ = *pid;
    ClipboardHandOver handOver{DisplayString(display_), static_cast<std::uint32_t>(window_), formats_};
    if (!writeAll(encodeHandOver(handOver), Clock::now() + kHandOverBound)) {
      endServer();
      return false;
    }
    return true;
  }

  bool writeAll(const std::string& bytes, Clock::time_point deadline) {
    return writeAllBefore(toServer_, bytes, deadline);
  }

  // Tells the serving program to take the clipboard over, and answers requests until
  // it says it has; false when it does not in time.
  bool handOver() {
    told_ = true;
    if (!writeAll(std::string(1, kTakeClipboard), Clock::now() + kHandOverBound)) return false;
    const auto deadline = Clock::now() + kHandOverBound;
    while (Clock::now() < deadline) {
      pollfd descriptor{fromServer_, POLLIN, 0};
      if (::poll(&descriptor, 1, 0) > 0) {
        char answer = 0;
        return ::read(fromServer_, &answer, 1) == 1 && answer == kClipboardTaken;
      }
      handleEvents(std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
    }
    return false;
  }

  void endServer() {
    if (toServer_ >= 0) {
      // Unless told to take over, it leaves the clipboard to whoever holds it.
      if (server_ > 0 && !told_) {
        const char leave = kLeaveClipboard;
        [[maybe_unused]] const ssize_t ignored = ::write(toServer_, &leave, 1);
      }
      ::close(toServer_);
    }
    if (fromServer_ >= 0) ::close(fromServer_);
    toServer_ = fromServer_ = -1;
    if (server_ > 0) ::waitpid(server_, nullptr, WNOHANG);
    server_ = 0;
  }

  Display* display_;
  Window window_ = None;
  Atom clipboard_ = None, property_ = None, incr_ = None;
  std::optional<SelectionOffer> offer_;
  Window owner_ = None;
  Time time_ = CurrentTime;
  bool saved_ = false;
  std::vector<ClipboardFormat> formats_;
  pid_t server_ = 0;
  bool told_ = false;
  int toServer_ = -1;
  int fromServer_ = -1;
};

}  // namespace

std::unique_ptr<Clipboard> openClipboard() {
  XSetErrorHandler(ignoreError);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_unique<X11Clipboard>(display);
}

}  // namespace selection_helper::keyboard
