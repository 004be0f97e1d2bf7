#pragma once
// Errors are values. A fixed error (see errors.h) is one object compared by
// identity; wrapping keeps the inner error findable with is().
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vd {

class Error {
 public:
  Error() = default;  // no error

  // A new error, distinct from every other.
  static Error make(std::string text);
  // "%w: %v": the text is inner's text, ": " and detail; is(inner) stays true.
  static Error wrap(const Error& inner, std::string_view detail);

  explicit operator bool() const { return node_ != nullptr; }
  // The message; "<nil>" for no error, as the log prints it.
  const std::string& text() const;
  // True when this error is target or wraps it (at any depth).
  bool is(const Error& target) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> inner;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// The result of an operation that yields a value or an error.
template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error::make(std::move(text))); }

}  // namespace vd
