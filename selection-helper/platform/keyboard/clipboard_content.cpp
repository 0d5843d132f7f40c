/*
 * Turns a clipboard hand-over into bytes for the pipe and back again. encodeHandOver writes the
 * body (display, helper window, formats) behind a header of a tag and the body's length. The
 * reader takes the header first, gets the length from handOverBodyLength, reads that many bytes
 * and gives them to decodeHandOver. Integers are copied in this machine's byte order, which works
 * because a pipe joins processes on one machine.
 */
#include "platform/keyboard/clipboard_content.h"

#include <cstring>

namespace selection_helper::keyboard {
namespace {

constexpr std::string_view kMagic = "OCH1";
// Display name, windows and count, then per format its fixed fields.
constexpr std::size_t kFormatFixed = 4 + 4 + 1 + 8;

// Appends the raw bytes of `value`: a std::uint64_t adds 8 bytes in native order.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Takes fields off the front of a byte view. A read that would run past the end fails, consumes
// nothing and leaves the view as it was.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  bool get(T& value) {
    if (bytes_.size() < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data(), sizeof(T));
    bytes_.remove_prefix(sizeof(T));
    return true;
  }
  bool get(std::string& text, std::uint64_t length) {
    if (bytes_.size() < length) return false;
    text.assign(bytes_.data(), static_cast<std::size_t>(length));
    bytes_.remove_prefix(static_cast<std::size_t>(length));
    return true;
  }
  std::size_t left() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

}  // namespace

// The frame is the tag, an 8-byte body length and the body, so the header is 4 + 8 = 12 bytes, the
// size kHandOverHeader requires.
std::string encodeHandOver(const ClipboardHandOver& handOver) {
  std::string body;
  put<std::uint32_t>(body, static_cast<std::uint32_t>(handOver.display.size()));
  body += handOver.display;
  put<std::uint32_t>(body, handOver.helperWindow);
  put<std::uint32_t>(body, static_cast<std::uint32_t>(handOver.formats.size()));
  for (const ClipboardFormat& format : handOver.formats) {
    put<std::uint32_t>(body, format.target);
    put<std::uint32_t>(body, format.type);
    put<std::uint8_t>(body, format.format);
    put<std::uint64_t>(body, format.data.size());
    body += format.data;
  }
  std::string frame(kMagic);
  put<std::uint64_t>(frame, body.size());
  return frame + body;
}

std::optional<std::size_t> handOverBodyLength(std::string_view header) {
  if (header.size() != kHandOverHeader || header.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  std::uint64_t length = 0;
  std::memcpy(&length, header.data() + kMagic.size(), sizeof(length));
  // Room for the formats and what surrounds them, and no more.
  if (length > kClipboardLimit + (1u << 20)) return std::nullopt;
  return static_cast<std::size_t>(length);
}

std::optional<ClipboardHandOver> decodeHandOver(std::string_view body) {
  Reader reader(body);
  ClipboardHandOver handOver;
  std::uint32_t displayLength = 0, count = 0;
  if (!reader.get(displayLength) || !reader.get(handOver.display, displayLength)) return std::nullopt;
  if (!reader.get(handOver.helperWindow) || !reader.get(count)) return std::nullopt;
  // Rejects a count the remaining bytes cannot hold, before the loop runs. With 100 bytes left, at
  // most 100 / 17 = 5 formats pass.
  if (count > reader.left() / kFormatFixed) return std::nullopt;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    ClipboardFormat format;
    std::uint64_t length = 0;
    if (!reader.get(format.target) || !reader.get(format.type) || !reader.get(format.format) ||
        !reader.get(length)) {
      return std::nullopt;
    }
    if (format.format != 8 && format.format != 16 && format.format != 32) return std::nullopt;
    // The length must be whole items: for 32-bit items, 8 bytes passes and 6 fails. Subtracting
    // from the limit rather than adding to total cannot overflow, because total never exceeds
    // kClipboardLimit.
    if (length % (format.format / 8) != 0 || length > kClipboardLimit - total) return std::nullopt;
    if (format.target == 0 || !reader.get(format.data, length)) return std::nullopt;
    total += format.data.size();
    handOver.formats.push_back(std::move(format));
  }
  // Bytes left over after the last format make the whole body malformed.
  if (reader.left() != 0) return std::nullopt;
  return handOver;
}

}  // namespace selection_helper::keyboard
