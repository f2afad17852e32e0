// The one error type: a text that travels up unchanged, optionally with the
// cause it wraps (a "%w" in a message keeps the cause attached).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace qwibit {

struct Error {
  std::string text;
  std::shared_ptr<const Error> cause;  // null unless this error wraps another

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
  Error(std::string t, Error wrapped) : text(std::move(t)), cause(std::make_shared<const Error>(std::move(wrapped))) {}
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that returns nothing on success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace qwibit
