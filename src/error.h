// Errors, reports and exit statuses.
//
// Every operation returns a Result: success or exactly one AppError, which
// travels back unchanged to the entry point and is rendered there, once, as
// the exit report. Failures the program does not recover from call
// fatal_stop, which unwinds to the entry point (so that everything held is
// released) and ends the run with status 101.
//
// Ordinary messages go out through print_out / print_err: one write(2) per
// message, at the moment it is produced, so that standard output, standard
// error and the output of children appear in their real order.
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

  AppError(std::string message) : payload(std::move(message)) {}
  AppError(const char* message) : payload(std::string(message)) {}
  AppError(IoError error) : payload(error) {}
  AppError(GitError error) : payload(std::move(error)) {}
  AppError(TextDecodeError error) : payload(std::move(error)) {}
};

struct Ok {};

/// Success carrying a T, or one AppError.
template <class T = Ok>
class [[nodiscard]] Result {
 public:
  Result() requires std::is_same_v<T, Ok> : value_(Ok{}) {}
  Result(T value) : value_(std::move(value)) {}
  Result(AppError error) : value_(std::move(error)) {}
  Result(IoError error) : value_(AppError(error)) {}
  Result(GitError error) : value_(AppError(std::move(error))) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(value_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  AppError& error() { return std::get<1>(value_); }

 private:
  std::variant<T, AppError> value_;
};

/// `what` followed by the names joined with ", ", as in
/// "Failed to build: a, b".
AppError failed_names_error(std::string_view what, const std::vector<std::string>& names);

// ---- Renderings -----------------------------------------------------------

/// The quoted form of UTF-8 text: escapes for \ " \n \r \t \0, \u{hex} for
/// combining marks and characters that are not printable.
std::string quoted(std::string_view text);
/// The quoted form over arbitrary bytes: invalid bytes as \xHH, and the
/// apostrophe escaped too.
std::string quoted_bytes(std::string_view bytes);
/// The C library's description of an error number (default locale).
std::string describe_errno(int errno_value);
/// Kind name of a system-form error number.
std::string_view io_kind_name(int errno_value);

std::string render(const IoError& error);
std::string render(const GitError& error);
std::string render(const TextDecodeError& error);
std::string render(const AppError& error);

// ---- Output ---------------------------------------------------------------

/// Writes a message to standard output / error. A closed descriptor is
/// skipped silently; any other failure is a fatal stop.
void print_out(std::string_view text);
void print_err(std::string_view text);

// ---- Fatal stop -----------------------------------------------------------

/// Thrown by fatal_stop and caught only by the entry point.
struct FatalStop {
  std::string message_line;
};

[[noreturn]] void fatal_stop(std::string message);
[[noreturn]] void fatal_stop(std::string_view message, const IoError& cause);
[[noreturn]] void fatal_stop(std::string_view message, const AppError& cause);

/// Writes the fatal-stop report to standard error; `position` is the
/// source position shown in its header.
void write_fatal_report(const FatalStop& stop, std::string_view position);
/// Writes the exit report of a returned AppError, ignoring write failures.
void write_exit_report(const AppError& error);

}  // namespace zek
