#include "platform/keyboard/keyboard_loan.h"

#include <unistd.h>

#include <charconv>
#include <sstream>

#include "platform/atspi/process_identity.h"

namespace selection_helper::keyboard {
namespace {

constexpr std::string_view kMagic = "orvo-keyboard-loan/1";

std::string joined(const std::set<KeyCode8>& codes) {
  std::string text;
  for (KeyCode8 code : codes) text += (text.empty() ? "" : ",") + std::to_string(code);
  return text.empty() ? "-" : text;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parseCodes(std::string_view text, std::set<KeyCode8>& codes) {
  if (text == "-") return true;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    unsigned code = 0;
    if (!parseNumber(text.substr(0, comma), code) || code < 8 || code > 255) return false;
    codes.insert(static_cast<KeyCode8>(code));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return true;
}

}  // namespace

std::string KeyboardLoan::encode() const {
  std::ostringstream out;
  out << kMagic << " pid=" << pid << " started=" << started << " unlocked=" << unlockedMods
      << " unlatched=" << unlatchedMods << " group=" << unlatchedGroup
      << " sticky=" << (stickyKeys ? (*stickyKeys ? "1" : "0") : "-") << " spare=" << joined(spareKeys)
      << " press=" << joined(pressable);
  return out.str();
}

std::optional<KeyboardLoan> KeyboardLoan::decode(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word) || word != kMagic) return std::nullopt;
  KeyboardLoan loan;
  unsigned seen = 0;
  while (in >> word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string_view name = std::string_view(word).substr(0, equals);
    const std::string_view value = std::string_view(word).substr(equals + 1);
    bool ok = false;
    if (name == "pid") ok = parseNumber(value, loan.pid) && loan.pid > 0;
    else if (name == "started") ok = parseNumber(value, loan.started);
    else if (name == "unlocked") ok = parseNumber(value, loan.unlockedMods) && loan.unlockedMods <= 0xFF;
    else if (name == "unlatched") ok = parseNumber(value, loan.unlatchedMods) && loan.unlatchedMods <= 0xFF;
    else if (name == "group") ok = parseNumber(value, loan.unlatchedGroup) && loan.unlatchedGroup >= -3 && loan.unlatchedGroup <= 3;
    else if (name == "sticky") {
      ok = value == "-" || value == "0" || value == "1";
      if (value != "-") loan.stickyKeys = value == "1";
    } else if (name == "spare") ok = parseCodes(value, loan.spareKeys);
    else if (name == "press") ok = parseCodes(value, loan.pressable);
    if (!ok) return std::nullopt;
    ++seen;
  }
  if (seen != 8) return std::nullopt;
  return loan;
}

void putBack(KeyDisplay& display, const KeyboardLoan& loan) {
  if (!loan.pressable.empty()) {
    for (KeyCode8 code : display.keysDown()) {
      if (loan.pressable.contains(code)) display.fakeKey(code, false);
    }
  }
  for (KeyCode8 code : loan.spareKeys) display.setKeySym(code, 0);
  if (loan.unlockedMods != 0) display.lockMods(loan.unlockedMods, loan.unlockedMods);
  if (loan.unlatchedGroup != 0) display.latchGroup(loan.unlatchedGroup);
  if (loan.stickyKeys && display.stickyKeys() != loan.stickyKeys) display.setStickyKeys(*loan.stickyKeys);
  // Last: a latch is used up by the next key press, and putting StickyKeys back may
  // clear latches.
  if (loan.unlatchedMods != 0) display.latchMods(loan.unlatchedMods, loan.unlatchedMods);
  display.sync();
}

KeyboardLoan loanOfThisProcess() {
  KeyboardLoan loan;
  loan.pid = static_cast<std::int32_t>(getpid());
  loan.started = atspi::processStartTime("/", loan.pid).value_or(0);
  return loan;
}

bool putBackAbandonedLoan(KeyDisplay& display) {
  const std::optional<std::string> record = display.loanRecord();
  if (!record) return false;
  const std::optional<KeyboardLoan> loan = KeyboardLoan::decode(*record);
  if (loan && atspi::processStartTime("/", loan->pid) == loan->started) return false;  // still running
  if (loan) putBack(display, *loan);
  display.clearLoanRecord();
  display.sync();
  return loan.has_value();
}

}  // namespace selection_helper::keyboard
