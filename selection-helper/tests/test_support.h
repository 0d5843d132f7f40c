// Small helpers shared by the logic tests.
#pragma once

#include <gtest/gtest.h>

#include "helper_error.h"

namespace selection_helper::testing {

inline HelperError unavailable(std::string message) {
  return HelperError::selectionUnavailable(std::move(message));
}

inline HelperError lookupFailed(const std::string& attribute, const std::string& error) {
  return unavailable("Accessibility attribute lookup failed for " + attribute + ": " + error + ".");
}

// The error of a failed result, or a test failure when it succeeded.
template <typename T>
HelperError errorOf(const Result<T>& result) {
  if (result) {
    ADD_FAILURE() << "expected a failure";
    return HelperError::helperError("<succeeded>");
  }
  return result.error();
}

inline std::ostream& operator<<(std::ostream& out, const HelperError& error) {
  return out << "HelperError(" << static_cast<int>(error.kind()) << ", \"" << error.message()
             << "\")";
}

}  // namespace selection_helper::testing

namespace selection_helper {
using testing::operator<<;
}
