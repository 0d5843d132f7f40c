// The one error type of the helper, and the result type that carries it back to
// the entry point, which alone turns it into a reply.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace selection_helper {

class HelperError {
 public:
  enum class Kind { invalidArguments, selectionUnavailable, helperError, permissionRequired };

  static HelperError invalidArguments(std::string message) {
    return {Kind::invalidArguments, std::move(message)};
  }
  static HelperError selectionUnavailable(std::string message) {
    return {Kind::selectionUnavailable, std::move(message)};
  }
  static HelperError helperError(std::string message) {
    return {Kind::helperError, std::move(message)};
  }
  static HelperError permissionRequired() { return {Kind::permissionRequired, {}}; }

  Kind kind() const { return kind_; }
  // Empty for permissionRequired, which carries no message of its own.
  const std::string& message() const { return message_; }

  friend bool operator==(const HelperError&, const HelperError&) = default;

 private:
  HelperError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// A value or the HelperError that prevented it.
template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, HelperError>);

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(HelperError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const HelperError& error() const& { return std::get<1>(state_); }
  HelperError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, HelperError> state_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace selection_helper
