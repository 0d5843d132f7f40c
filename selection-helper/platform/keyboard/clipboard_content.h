// A copy of an X11 selection's content, and its form on the pipe from the helper to
// the process that serves it once the helper is gone. Pure: no display needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selection_helper::keyboard {

// One format the owner offered: its target, the type and item size it came with, and
// its bytes (items of 16 or 32 bits as 2 or 4 bytes each, in this machine's order).
struct ClipboardFormat {
  std::uint32_t target = 0;
  std::uint32_t type = 0;
  std::uint8_t format = 8;
  std::string data;
  friend bool operator==(const ClipboardFormat&, const ClipboardFormat&) = default;
};

// Everything the serving process needs: the display, the helper's window (which
// tells whether the helper still holds the clipboard when it vanishes), the formats.
struct ClipboardHandOver {
  std::string display;
  std::uint32_t helperWindow = 0;
  std::vector<ClipboardFormat> formats;
  friend bool operator==(const ClipboardHandOver&, const ClipboardHandOver&) = default;
};

// The most a copy may hold, all formats together.
inline constexpr std::size_t kClipboardLimit = 32u << 20;

// The hand-over's frame: a fixed header that gives the body's length, then the body.
inline constexpr std::size_t kHandOverHeader = 12;

std::string encodeHandOver(const ClipboardHandOver& handOver);
// The body's length from a header, or nothing when it is not one (or too long).
std::optional<std::size_t> handOverBodyLength(std::string_view header);
// The hand-over from a body; nothing when the body is malformed in any way.
std::optional<ClipboardHandOver> decodeHandOver(std::string_view body);

// What the helper tells the serving process once the paste is over.
inline constexpr char kTakeClipboard = 'r';  // put the copy back now
inline constexpr char kLeaveClipboard = 'q';  // someone else holds it: leave it
// The serving process's answer to kTakeClipboard.
inline constexpr char kClipboardTaken = '1';

}  // namespace selection_helper::keyboard
