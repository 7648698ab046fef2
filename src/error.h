// The failure values: every operation returns a Result, success or exactly
// one AppError, which travels back unchanged to the entry point. This is the
// bottom layer; how errors are shown is the report module's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zek {

/// A failed system call, read, write or child start.
struct IoError {
  /// The errno of the failing call; 0 for the two fixed forms below.
  int code = 0;
  /// Kind and text of a fixed-form error, empty for the system form.
  std::string_view fixed_kind;
  std::string_view fixed_text;

  static IoError os(int errno_value) { return IoError{errno_value, {}, {}}; }
  /// A file or stream read as text that is not UTF-8.
  static IoError invalid_data() { return IoError{0, "InvalidData", "stream did not contain valid UTF-8"}; }
  /// A write that accepted no byte while bytes remained.
  static IoError write_zero() { return IoError{0, "WriteZero", "failed to write whole buffer"}; }
  bool is_os() const { return fixed_kind.empty(); }
};

/// A failed libgit2 call.
struct GitError {
  int32_t code = 0;
  int32_t klass = 0;
  std::string message;
  /// The server was never heard: no connection, a connection that failed or
  /// fell silent, a failed TLS handshake, or an HTTP status saying it is
  /// down or busy (5xx, 429). Any other failure came with an answer.
  bool unanswered = false;
};

/// Bytes that were to be UTF-8 text and are not.
struct TextDecodeError {
  std::vector<uint8_t> bytes;
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;  // absent: the bytes end mid-sequence
};

/// The one failure value of every operation.
struct AppError {
  std::variant<std::string, IoError, GitError, TextDecodeError> payload;

  // A message becomes an error only when said so: no text turns into an
  // error by accident. The payload types are errors already.
  explicit AppError(std::string message) : payload(std::move(message)) {}
  explicit AppError(const char* message) : payload(std::string(message)) {}
  AppError(IoError error) : payload(error) {}
  AppError(GitError error) : payload(std::move(error)) {}
  AppError(TextDecodeError error) : payload(std::move(error)) {}
};

struct Ok {};

/// Thrown where work stops early because an interrupt was caught
/// (interrupts.h); the entry point then ends the run by that signal.
struct WorkStopped {};

/// Success carrying a T, or one AppError.
template <class T = Ok>
class [[nodiscard]] Result {
 public:
  Result()
    requires std::is_same_v<T, Ok>
      : value_(Ok{}) {}
  Result(T value) : value_(std::move(value)) {}
  Result(AppError error) : value_(std::move(error)) {}
  Result(IoError error) : value_(AppError(error)) {}
  Result(GitError error) : value_(AppError(std::move(error))) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(value_); }
  const T& value() const { return std::get<0>(value_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  AppError& error() { return std::get<1>(value_); }
  const AppError& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, AppError> value_;
};

/// `what` followed by the names joined with ", ", as in
/// "Failed to build: a, b".
AppError failed_names_error(std::string_view what, const std::vector<std::string>& names);

}  // namespace zek
