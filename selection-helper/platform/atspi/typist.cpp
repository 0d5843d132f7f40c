#include "platform/atspi/typist.h"

#include <algorithm>

#include "platform/atspi/call_failure.h"
#include "platform/keyboard/paste_delivery.h"
#include "text.h"

namespace selection_helper::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// How long an application may show no progress on a batch before typing stops.
constexpr auto kStallLimit = std::chrono::milliseconds(2000);
constexpr double kPollSeconds = 0.003;
// Focus states may trail the focus by a moment (Firefox after its EditableText calls),
// and longer on a busy machine; the run's bound cuts the look shorter when it must.
constexpr auto kFocusSettles = std::chrono::milliseconds(1500);

std::u16string utf16Of(const std::vector<char32_t>& characters, std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t c = characters[i];
    if (c >= 0x10000) {
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(c));
    }
  }
  return text;
}

bool sameText(const std::u16string& a, const std::u16string& b) { return a == b || canonicallyEqual(a, b); }

class Typist {
 public:
  Typist(TypingTarget& target, keyboard::Keyboard& keyboard, const TypedReplacement& request, TypistSetup setup)
      : target_(target), keyboard_(keyboard), request_(request), setup_(std::move(setup)),
        characters_(setup_.characters), pause_(setup_.sleep) {
    const auto start = static_cast<std::size_t>(request.range.location);
    before_ = request.value.substr(0, start);
    after_ = request.value.substr(start + static_cast<std::size_t>(request.range.length));
  }

  AXCode run() {
    // An input whose window has not the keyboard focus is left as it is: not even its
    // selection is set (a hidden window may also answer too slowly to be checked).
    if (AXCode code = checkFocus(); code != kAXSuccess) return code;
    if (AXCode code = ensureSelection(); code != kAXSuccess) return code;
    if (characters_.empty()) {
      if (request_.range.length == 0) return kAXSuccess;
      if (AXCode code = beforeKeys(); code != kAXSuccess) return code;
      keysGoOut();
      if (!keyboard_.eraseSelection()) return whyKeysStayed();
      return settle(waitFor(0, 1));
    }
    if (std::optional<AXCode> pasted = pasteIfChosen()) return settle(*pasted);
    std::size_t done = 0;
    while (done < characters_.size()) {
      // Keys that can carry the next characters without being given new ones: those
      // go out in batches with the focus checked before each, and are read back
      // before any key gets another character.
      const std::size_t count = keyboard_.prepare(characters_, done);
      if (count == 0) return kFailure;
      for (std::size_t sent = 0; sent < count;) {
        constexpr std::size_t kUnshown = kUnshownBatches * kTypedBatch;
        if (sent >= kUnshown) {
          if (AXCode code = waitFor(done + sent, kUnshown, done + sent - (kUnshown - kTypedBatch)); code != kAXSuccess) {
            return settle(code);
          }
        }
        if (AXCode code = beforeKeys(); code != kAXSuccess) return settle(code);
        const std::size_t batch = std::min(kTypedBatch, count - sent);
        keysGoOut();
        if (!keyboard_.type(characters_, done + sent, batch)) return settle(whyKeysStayed());
        sent += batch;
        typed_ = done + sent;
      }
      if (AXCode code = waitFor(done + count, count); code != kAXSuccess) return settle(code);
      done += count;
    }
    keyboard_.restore();
    return kAXSuccess;
  }

 private:
  void keysGoOut() {
    if (!sentAny_ && setup_.keysGoOut) setup_.keysGoOut();
    sentAny_ = true;
  }

  bool pastBound(std::chrono::milliseconds margin) const {
    return setup_.boundEnd - setup_.now() < margin;
  }

  // Right before keys go out: time left for them and the answer, and the focus.
  AXCode beforeKeys() {
    if (pastBound(kStopBeforeBound)) {
      cutOff_ = true;
      return kCannotComplete;
    }
    return checkFocus();
  }

  // What a run that stopped answers. Cut off by the bound after keys went out: the
  // keyboard is put back first, then the input says what happened. A failure then is
  // no passing trouble: the text may already be changed, and a second try would write
  // over a text that is no longer the captured one.
  AXCode settle(AXCode code) {
    if (!cutOff_ || code == kAXSuccess) return code;
    if (!sentAny_) return kCannotComplete;
    // Keys still on their way are looked up in the keyboard as it is now: the
    // application may take them first, while the bound allows.
    if (typed_ > 0) waitFor(typed_, kUnshownBatches * kTypedBatch);
    keyboard_.restore();
    TargetText now;
    if (target_.read(now) == kAXSuccess && sameText(now.text, before_ + request_.replacement + after_)) {
      return kAXSuccess;
    }
    return kFailure;
  }

  // A long replacement, or one whose keys the toolkit would drop, goes in as one paste
  // when the clipboard can be lent; nothing when it is to be typed.
  std::optional<AXCode> pasteIfChosen() {
    const keyboard::Delivery delivery = keyboard::chooseDelivery(characters_, setup_.keysDropOutsideBmp, !keyboard_.hasKeysFor(characters_));
    if (delivery == keyboard::Delivery::typing) return std::nullopt;
    std::optional<AXCode> code;
    const std::optional<std::string> utf8 = utf16ToUtf8(request_.replacement);
    std::unique_ptr<keyboard::Clipboard> clipboard = utf8 && setup_.openClipboard ? setup_.openClipboard() : nullptr;
    if (clipboard) {
      const keyboard::PasteChecks checks{
          [&] {
            const AXCode ready = beforeKeys();
            if (ready == kAXSuccess) keysGoOut();
            return ready;
          },
          [&](const std::function<void(double)>& pause) {
            pause_ = pause;
            const AXCode shown = waitFor(characters_.size(), 1);
            pause_ = setup_.sleep;
            return shown;
          }};
      code = keyboard::pasteReplacement(*clipboard, keyboard_, *utf8, checks);
    }
    // Qt hands a key's text to the widget as it is, and KTextEditor drops a text that
    // starts with a surrogate: such characters are not typed.
    if (!code && delivery == keyboard::Delivery::pasteOnly) return kIllegalArgument;
    return code;
  }

  // The captured range must be what the keystrokes replace: the selection.
  AXCode ensureSelection() {
    TargetText snapshot;
    if (AXCode code = target_.read(snapshot); code != kAXSuccess) return code;
    if (!sameText(snapshot.text, request_.value)) return kFailure;
    if (isSelectedWithCaretAtAnEnd(snapshot)) return kAXSuccess;
    if (AXCode code = target_.select(snapshot.text, request_.range); code != kAXSuccess) return code;
    if (AXCode code = target_.read(snapshot); code != kAXSuccess) return code;
    return sameText(snapshot.text, request_.value) && isSelectedWithCaretAtAnEnd(snapshot) ? kAXSuccess : kFailure;
  }

  // A selection made through the accessibility bus may leave the caret elsewhere
  // (KTextEditor), and a typed key then lands at the caret, not in the selection.
  bool isSelectedWithCaretAtAnEnd(const TargetText& snapshot) {
    const TextRange wanted = request_.range;
    if (!snapshot.selectionKnown || snapshot.start != wanted.location ||
        snapshot.end - snapshot.start != wanted.length) {
      return false;
    }
    const std::optional<std::int64_t> caret = target_.caret(snapshot.text);
    return caret && (*caret == wanted.location || *caret == wanted.location + wanted.length);
  }

  // Keystrokes go only to the window that had the keyboard focus at the first check,
  // while it is the input's, its frame is active and the input focused. A missing
  // focus is looked at again for a short while.
  AXCode checkFocus() {
    const auto until = std::min(setup_.now() + kFocusSettles, setup_.boundEnd - kStopBeforeBound);
    while (true) {
      const AXCode code = focusNow();
      if (code != kNoValue || setup_.now() > until) return code;
      pause_(0.02);
    }
  }

  AXCode focusNow() {
    if (AXCode code = target_.focus(); code != kAXSuccess) return code;
    const std::optional<std::int32_t> owner = target_.pid();
    const std::optional<keyboard::KeyboardFocus> window = keyboard_.keyboardFocus();
    if (!owner || !window || window->pid != *owner) return kNoValue;
    // Another window of the same application (a second browser window) is no more the
    // input's than another application's is.
    if (!window_) {
      window_ = window->window;
      if (*window_ != 0) keyboard_.keepToWindow(*window_);
    }
    if (*window_ != window->window) return kNoValue;
    if (keyboard_.modifiersHeld()) return kCannotComplete;
    return kAXSuccess;
  }

  // Keys the keyboard did not send: the focus moved right before them, or it failed.
  AXCode whyKeysStayed() {
    const AXCode focus = checkFocus();
    return focus != kAXSuccess ? focus : kFailure;
  }

  // Until the input holds the first `count` characters in place of the range, or
  // shows no change for a while. A text that is no step on the way may be a passing
  // state of the application's tree (Chromium rebuilds a contenteditable's text), so
  // only the last one seen decides: the typing stops when it is not the one wanted.
  // With `atLeast` below `count`: until it holds at least that many of them.
  AXCode waitFor(std::size_t count, std::size_t sentLast, std::optional<std::size_t> atLeast = std::nullopt) {
    const std::u16string expected = before_ + utf16Of(characters_, count) + after_;
    const std::size_t shownAtLeast = before_.size() + utf16Of(characters_, atLeast.value_or(count)).size() + after_.size();
    auto lastChange = setup_.now();
    // A browser busy with many keys may update its tree only once it is through.
    const auto stallLimit = kStallLimit + sentLast * std::chrono::milliseconds(5);
    // An input whose text never stops changing must not keep the helper either, nor
    // may the wait run into the run's bound.
    const auto ownDeadline = lastChange + kStallLimit + sentLast * std::chrono::milliseconds(20);
    const auto boundDeadline = setup_.boundEnd - kAnswerBeforeBound;
    std::u16string last;
    while (true) {
      // No read starts after the deadline: one may take its whole time to answer.
      if (setup_.now() > boundDeadline) {
        cutOff_ = true;
        return kCannotComplete;
      }
      TargetText snapshot;
      if (AXCode code = target_.read(snapshot); code != kAXSuccess) return code;
      if (sameText(snapshot.text, expected)) return kAXSuccess;
      if (atLeast && snapshot.text.size() >= shownAtLeast && isStepOnTheWay(snapshot.text, count)) return kAXSuccess;
      const auto now = setup_.now();
      if (snapshot.text != last) {
        last = snapshot.text;
        lastChange = now;
      }
      if (now - lastChange > stallLimit || now > ownDeadline) {
        return isStepOnTheWay(snapshot.text, count) ? kCannotComplete : kFailure;
      }
      pause_(kPollSeconds);
    }
  }

  // The original text, or the range replaced by fewer of the characters than `count`.
  bool isStepOnTheWay(const std::u16string& text, std::size_t count) const {
    if (sameText(text, request_.value)) return true;
    if (text.size() < before_.size() + after_.size()) return false;
    if (text.compare(0, before_.size(), before_) != 0) return false;
    if (text.compare(text.size() - after_.size(), after_.size(), after_) != 0) return false;
    const std::u16string middle = text.substr(before_.size(), text.size() - before_.size() - after_.size());
    const std::u16string all = utf16Of(characters_, count);
    return all.compare(0, middle.size(), middle) == 0;
  }

  TypingTarget& target_;
  keyboard::Keyboard& keyboard_;
  const TypedReplacement& request_;
  TypistSetup setup_;
  const std::vector<char32_t>& characters_;
  // Between reads of the input: a plain sleep, or answering the clipboard.
  std::function<void(double)> pause_;
  std::u16string before_;
  std::u16string after_;
  std::optional<std::uint64_t> window_;  // the window noted at the first check
  bool sentAny_ = false;                 // keys (or a paste) went out
  std::size_t typed_ = 0;                // characters typed so far
  bool cutOff_ = false;                  // stopped for the run's bound
};

}  // namespace

std::optional<std::vector<char32_t>> typableCharacters(std::u16string_view text, bool multiLine) {
  std::vector<char32_t> result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c == U'\n' ? !multiLine : (c < 0x20 || (c >= 0x7F && c < 0xA0))) return std::nullopt;
    result.push_back(c);
  }
  return result;
}

AXCode typeReplacementInto(TypingTarget& target, keyboard::Keyboard& keyboard, const TypedReplacement& request,
                           TypistSetup setup) {
  Typist typist(target, keyboard, request, std::move(setup));
  return typist.run();
}

}  // namespace selection_helper::atspi
