// A keyboard for end-to-end tests on a headless Wayland compositor: its virtual
// keyboard gives the seat a keyboard (windows stay inactive without one) and types
// what the test asks. One command a line on stdin, one answer a line on stdout:
//
//   type TEXT   types TEXT (UTF-8)       -> "ok" or "failed"
//   erase       presses BackSpace        -> "ok" or "failed"
//   renew       makes its keyboard anew  -> "ok" or "failed"
//
// Sway makes a keyboard that appears the seat's current one, and leaves the seat
// without one when the current keyboard goes (the helper's, after a typed write):
// windows that open then get no keymap. A new keyboard is current again.
//
// "ready" once the keyboard exists; it ends with stdin.
#include <iostream>
#include <string>

#include "platform/keyboard/keyboard_backends.h"

namespace {

std::vector<char32_t> decodeUtf8(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

bool typeAll(selection_helper::keyboard::Keyboard& keyboard, const std::vector<char32_t>& text) {
  for (std::size_t done = 0; done < text.size();) {
    const std::size_t count = keyboard.prepare(text, done);
    if (count == 0 || !keyboard.type(text, done, count)) return false;
    done += count;
  }
  return true;
}

}  // namespace

int main() {
  std::unique_ptr<selection_helper::keyboard::Keyboard> keyboard =
      selection_helper::keyboard::openWaylandKeyboard();
  if (!keyboard) {
    std::cout << "no virtual keyboard" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    bool ok = false;
    if (line.rfind("type ", 0) == 0 && keyboard) {
      ok = typeAll(*keyboard, decodeUtf8(line.substr(5)));
    } else if (line == "erase" && keyboard) {
      ok = keyboard->eraseSelection();
    } else if (line == "renew") {
      keyboard.reset();
      keyboard = selection_helper::keyboard::openWaylandKeyboard();
      ok = keyboard != nullptr;
    }
    std::cout << (ok ? "ok" : "failed") << std::endl;
  }
  return 0;
}
