// The records every reply is made of. Optional fields are left out of the JSON
// text when empty; nothing is ever written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace selection_helper {

// A text range of the focused input, in UTF-16 code units of its value.
struct SelectedRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const SelectedRange&, const SelectedRange&) = default;
};

// The attributes by which an input is recognised again later. An absent field is
// distinct from every text, the empty one included.
struct ElementIdentity {
  std::optional<std::u16string> role;
  std::optional<std::u16string> subrole;
  std::optional<std::u16string> identifier;
  std::optional<std::u16string> title;
  std::optional<std::u16string> description;
  friend bool operator==(const ElementIdentity&, const ElementIdentity&) = default;
};

struct TrustStatusResponse {
  bool trusted = false;
};

struct CaptureResponse {
  std::optional<std::u16string> bundleId;
  std::optional<std::u16string> appName;
  std::int32_t pid = 0;
  std::u16string selectedText;
  SelectedRange selectedRange;
  ElementIdentity focusedElement;
};

struct ReplaceResponse {
  // A replacement that does not happen is a failure reply, never `replaced` false.
  bool replaced = true;
};

using ReplyPayload = std::variant<TrustStatusResponse, CaptureResponse, ReplaceResponse>;

struct HelperSuccess {
  explicit HelperSuccess(ReplyPayload payload) : data(std::move(payload)) {}
  bool ok = true;
  ReplyPayload data;
};

struct HelperFailure {
  HelperFailure(std::string failureCode, std::string failureMessage)
      : code(std::move(failureCode)), message(std::move(failureMessage)) {}
  bool ok = false;
  std::string code;     // "helper_error", "selection_unavailable" or "permission_required"
  std::string message;  // UTF-8
};

using Reply = std::variant<HelperSuccess, HelperFailure>;

}  // namespace selection_helper
