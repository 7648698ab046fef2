/*
 * Turns errors, text and raw bytes into the strings zek shows, and writes those strings to
 * standard output and standard error. The render overloads build on one another: an AppError is
 * passed to the renderer of whatever it holds, which assembles a record whose texts go through the
 * quoting helpers. Ordinary messages end in print_to, which throws FatalStop when a write fails,
 * while the two final reports write directly and ignore failures, since nothing is left to catch a
 * throw. Toned lines pass through coloured first, but only while the shared colour_on flag is set.
 */
#include "report.h"

#include <unistd.h>
#include <utf8proc.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "files.h"
#include "text.h"

namespace zek {

namespace {

bool is_grapheme_extend(char32_t cp) {
  const auto* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  // The Extend break class also holds the emoji skin-tone modifiers, which
  // are not Grapheme_Extend.
  return property->boundclass == UTF8PROC_BOUNDCLASS_EXTEND && !(cp >= 0x1F3FB && cp <= 0x1F3FF);
}

bool is_printable(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return false;
    case UTF8PROC_CATEGORY_ZS: return cp == U' ';
    default: return true;
  }
}

// Collects the digits lowest first and then empties the buffer backwards. The do-while gives zero
// its one digit, and min_digits pads with zeros: 10 with a minimum of 2 gives "0A" in upper case.
// Eight places hold any 32-bit value, so min_digits must not exceed 8.
void append_hex(std::string& out, unsigned value, bool upper, int min_digits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buffer[8];
  int length = 0;
  do {
    buffer[length++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0 || length < min_digits);
  while (length > 0) out.push_back(buffer[--length]);
}

void append_escaped(std::string& out, char32_t cp, bool escape_apostrophe) {
  switch (cp) {
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    case U'\'': out += escape_apostrophe ? "\\'" : "'"; return;
    default: break;
  }
  if (is_grapheme_extend(cp) || !is_printable(cp)) {
    out += "\\u{";
    append_hex(out, static_cast<unsigned>(cp), false, 1);
    out += '}';
  } else {
    append_utf8(out, cp);
  }
}

// The text must be valid UTF-8. The loop has no step of its own because next_code_point moves pos
// past the character it reads.
void append_quoted_valid(std::string& out, std::string_view text, bool escape_apostrophe) {
  for (size_t pos = 0; pos < text.size();) append_escaped(out, next_code_point(text, pos), escape_apostrophe);
}

// Gives "NAME { a: 1, b: 2 }". Values are inserted as they stand, so the caller quotes texts
// itself and can pass a finished record as a value to nest it.
std::string record(std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out.append(field).append(": ").append(value);
  }
  out += " }";
  return out;
}

void print_to(int fd, std::string_view stream_name, std::string_view text) {
  auto written = write_all(fd, text);
  if (written) return;
  // std::get throws when the payload is of another type, so this relies on write_all failing with
  // nothing but an IoError.
  const auto& failure = std::get<IoError>(written.error().payload);
  if (failure.is_os() && failure.code == EBADF) return;
  std::string line = "failed printing to ";
  line.append(stream_name).append(": ");
  if (failure.is_os()) {
    // append returns the string itself, so the closing += still acts on line. A full disk on Linux
    // gives "failed printing to stdout: No space left on device (os error 28)".
    line.append(describe_errno(failure.code)).append(" (os error ").append(std::to_string(failure.code)) +=
        ")";
  } else {
    line += failure.fixed_text;
  }
  throw FatalStop{std::move(line)};
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  append_quoted_valid(out, text, false);
  out += '"';
  return out;
}

// Alternates between a valid stretch, quoted as text, and the invalid bytes after it, until
// nothing is left. For the bytes 61 FF 62 the first check stops at 1 with an error length of 1, so
// a and \xFF are written and two bytes dropped; the second round writes b, giving "a\xFFb".
std::string quoted_bytes(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const Utf8Check check = check_utf8(bytes);
    append_quoted_valid(out, bytes.substr(0, check.valid_up_to), true);
    if (check.ok) break;
    // Without an error length everything after the valid part counts as bad, which empties bytes
    // and ends the loop.
    const size_t bad = check.error_len.value_or(bytes.size() - check.valid_up_to);
    for (size_t i = 0; i < bad; ++i) {
      out += "\\x";
      // The cast to uint8_t matters where char is signed: 0xFF would otherwise widen to a negative
      // number and print as FFFFFFFF.
      append_hex(out, static_cast<uint8_t>(bytes[check.valid_up_to + i]), true, 2);
    }
    bytes.remove_prefix(check.valid_up_to + bad);
  }
  out += '"';
  return out;
}

// strerror_r comes in two shapes: XSI (fills the buffer, returns int) and
// GNU (returns the text). Both give the same descriptions.
[[maybe_unused]] static const char* strerror_text(int result, const char* buffer) {
  // A call that reports failure may still have written a usable text, so the buffer is kept unless
  // it is empty. Null makes describe_errno fall back to "Unknown error N".
  return result == 0 || buffer[0] != '\0' ? buffer : nullptr;
}
// The GNU call may return a fixed string and leave the buffer untouched, so only the returned
// pointer counts. Overload resolution on the type strerror_r returns picks one of the two helpers,
// which leaves the other unused.
[[maybe_unused]] static const char* strerror_text(const char* result, const char*) { return result; }

std::string describe_errno(int errno_value) {
  // Zeroed so that the test of the first byte in strerror_text is defined even when strerror_r
  // writes nothing.
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(errno_value, buffer, sizeof buffer), buffer);
  return text ? text : "Unknown error " + std::to_string(errno_value);
}

// Numbers without a case share "Uncategorized"; the system-form rendering also prints the code, so
// they can still be told apart there.
std::string_view io_kind_name(int errno_value) {
  switch (errno_value) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EINTR: return "Interrupted";
    case E2BIG: return "ArgumentListTooLong";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EBUSY: return "ResourceBusy";
    case EEXIST: return "AlreadyExists";
    case EXDEV: return "CrossesDevices";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EINVAL: return "InvalidInput";
    case ETXTBSY: return "ExecutableFileBusy";
    case EFBIG: return "FileTooLarge";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EROFS: return "ReadOnlyFilesystem";
    case EMLINK: return "TooManyLinks";
    case EPIPE: return "BrokenPipe";
    case EDEADLK: return "Deadlock";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOSYS: return "Unsupported";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ELOOP: return "FilesystemLoop";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNRESET: return "ConnectionReset";
    case ENOTCONN: return "NotConnected";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case EHOSTUNREACH: return "HostUnreachable";
    case EINPROGRESS: return "InProgress";
    case ESTALE: return "StaleNetworkFileHandle";
    case EDQUOT: return "QuotaExceeded";
    default: return "Uncategorized";
  }
}

// A system error shows its number, as in Os { code: 2, kind: NotFound, message: "No such file or
// directory" }. A fixed error has no number to show and carries its own kind and text.
std::string render(const IoError& error) {
  if (!error.is_os()) {
    return record("Error", {{"kind", std::string(error.fixed_kind)}, {"message", quoted(error.fixed_text)}});
  }
  return record("Os", {{"code", std::to_string(error.code)},
                       {"kind", std::string(io_kind_name(error.code))},
                       {"message", quoted(describe_errno(error.code))}});
}

std::string render(const GitError& error) {
  return record("Error", {{"code", std::to_string(error.code)},
                          {"klass", std::to_string(error.klass)},
                          {"message", quoted(error.message)}});
}

// The inner Utf8Error is rendered first and passed as a plain value of the outer record. An error
// length of 1 is written Some(1), a missing one None.
std::string render(const TextDecodeError& error) {
  std::string bytes = "[";
  for (size_t i = 0; i < error.bytes.size(); ++i) {
    if (i > 0) bytes += ", ";
    bytes += std::to_string(error.bytes[i]);
  }
  bytes += "]";
  const std::string error_len = error.error_len ? "Some(" + std::to_string(*error.error_len) + ")" : "None";
  return record("FromUtf8Error",
                {{"bytes", bytes},
                 {"error", record("Utf8Error", {{"valid_up_to", std::to_string(error.valid_up_to)},
                                                {"error_len", error_len}})}});
}

// The alternatives are tried in turn; a payload that is none of the three gets the fixed text for
// invalid data. Unlike render, nothing is quoted or escaped here.
std::string reason_of(const AppError& error) {
  if (const auto* message = std::get_if<std::string>(&error.payload)) return *message;
  if (const auto* io = std::get_if<IoError>(&error.payload)) {
    return io->is_os() ? describe_errno(io->code) : std::string(io->fixed_text);
  }
  if (const auto* git = std::get_if<GitError>(&error.payload)) return git->message;
  return std::string(IoError::invalid_data().fixed_text);
}

// A plain message is quoted here; every other alternative goes to the render overload of its own
// type, chosen at compile time.
std::string render(const AppError& error) {
  return std::visit(
      [](const auto& payload) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, std::string>) {
          return quoted(payload);
        } else {
          return render(payload);
        }
      },
      error.payload);
}

void print_out(std::string_view text) { print_to(STDOUT_FILENO, "stdout", text); }
void print_err(std::string_view text) { print_to(STDERR_FILENO, "stderr", text); }

void fatal_stop(std::string message) { throw FatalStop{std::move(message)}; }

// The explicit AppError selects the overload below. Passing cause unchanged would select this one
// again and recurse without end.
void fatal_stop(std::string_view message, const IoError& cause) { fatal_stop(message, AppError(cause)); }

void fatal_stop(std::string_view message, const AppError& cause) {
  throw FatalStop{std::string(message) + ": " + render(cause)};
}

void say(const Notes& notes) {
  for (const std::string& note : notes) print_err(note);
}

namespace {

constexpr std::string_view BOLD = "\x1b[1m";
constexpr std::string_view BOLD_RED = "\x1b[1;31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

// Set before the run's threads start, read after: never written beside a
// reader.
std::atomic<bool> colour_on = false;

// Empty text stays empty, so no escapes are written around nothing.
std::string painted(std::string_view text, std::string_view colour) {
  if (text.empty()) return {};
  return std::string(colour).append(text).append(RESET);
}

}  // namespace

// The line feed is taken off first and put back last, so the reset comes before it and no colour
// runs into the next line. For a finding "foo: risky: x", foo turns bold, risky bold red, and ":
// x" stays plain.
std::string coloured(std::string_view line, Tone tone) {
  const bool ends_line = line.ends_with('\n');
  if (ends_line) line.remove_suffix(1);
  std::string text;
  const size_t name_end = line.find(": ");
  // A line without ": " has no name to set apart, so it turns yellow as a whole whatever its tone.
  if (tone == Tone::notice || name_end == std::string_view::npos) {
    text = painted(line, YELLOW);
  } else {
    const std::string_view name = line.substr(0, name_end);
    std::string_view rest = line.substr(name_end + 2);
    text = painted(name, BOLD) + ": ";
    if (tone == Tone::trust) {
      text += painted(rest, YELLOW);
    } else if (tone == Tone::finding && (rest.starts_with("risky: ") || rest.starts_with("note: "))) {
      // The colon found is the one after the level word, at 5 for "risky" and 4 for "note". Only
      // these two get here, so the first letter is enough to choose the colour.
      const size_t level_end = rest.find(':');
      text += painted(rest.substr(0, level_end), rest.starts_with('r') ? BOLD_RED : YELLOW);
      text += rest.substr(level_end);
    } else {
      text += rest;
    }
  }
  if (ends_line) text += '\n';
  return text;
}

void colour_standard_error(bool on) { colour_on = on; }

void print_err(std::string_view text, Tone tone) {
  if (colour_on) {
    print_err(coloured(text, tone));
  } else {
    print_err(text);
  }
}

void say(const Notes& notes, Tone tone) {
  for (const std::string& note : notes) print_err(note, tone);
}

// The default argument is evaluated at the call, so the position is the caller's. The report goes
// through write_all because print_err could throw a second FatalStop while the first is being
// handled.
int write_fatal_report(const FatalStop& stop, std::source_location where) {
  std::string report = "\nzek stopped in thread 'main' at src/main:";
  report.append(std::to_string(where.line())).append(":").append(std::to_string(where.column()));
  report.append(":\n").append(stop.message_line).append("\n");
  report += "note: build zek with debug information and run it under gdb for a backtrace\n";
  (void)write_all(STDERR_FILENO, report);
  return 101;
}

void write_exit_report(const AppError& error) {
  (void)write_all(STDERR_FILENO, "Error: " + render(error) + "\n");
}

}  // namespace zek
