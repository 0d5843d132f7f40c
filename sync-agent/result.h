// A value or the reason there is none: errors travel as values to the one place that
// reports them (the command's stderr line, or the daemon's log line).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace orvo::sync {

struct Failure {
  std::string message;
};

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(std::move(failure.message)) {}
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// Success or the reason of a failure.
struct Status {
  std::string error;
  bool ok() const { return error.empty(); }
  explicit operator bool() const { return ok(); }
  static Status Ok() { return {}; }
  static Status Fail(std::string message) {
    return {message.empty() ? std::string("unknown error") : std::move(message)};
  }
};

}  // namespace orvo::sync
