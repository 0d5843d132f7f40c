#include "platform/keyboard/paste_delivery.h"

#include <algorithm>

namespace selection_helper::keyboard {
namespace {

constexpr AXCode kFailure = -25200;

}  // namespace

Delivery chooseDelivery(const std::vector<char32_t>& characters, bool keysDropOutsideBmp, bool keysMissing) {
  if (keysDropOutsideBmp && std::any_of(characters.begin(), characters.end(), [](char32_t c) { return c > 0xFFFF; })) {
    return Delivery::pasteOnly;
  }
  return keysMissing || characters.size() > kPasteAbove ? Delivery::paste : Delivery::typing;
}

std::optional<AXCode> pasteReplacement(Clipboard& clipboard, Keyboard& keyboard, std::string_view utf8,
                                       const PasteChecks& checks) {
  if (!keyboard.canPaste() || !clipboard.save()) return std::nullopt;
  if (!clipboard.offer(utf8)) {
    clipboard.restore();
    return std::nullopt;
  }
  AXCode code = checks.focus();
  if (code == kAXSuccess && !keyboard.pressPaste()) code = kFailure;
  if (code == kAXSuccess) {
    // Served first, read afterwards: an application waiting for the clipboard may
    // not answer the accessibility bus until it has the text.
    clipboard.serve(kPasteTakeSeconds);
    code = checks.shown([&clipboard](double seconds) { clipboard.serve(seconds); });
  }
  clipboard.restore();
  return code;
}

}  // namespace selection_helper::keyboard
