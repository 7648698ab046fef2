// The renderings of errors, the output rule, the fatal stop and the exit
// report: everything zek shows but the progress line (progress.h), which
// writes on its own and is gone before anything here is written.
//
// Ordinary messages go out through print_out / print_err: one write(2) per
// message, at the moment it is produced, so that standard output, standard
// error and the output of children appear in their real order. Failures the
// program does not recover from call fatal_stop, which unwinds to the entry
// point (so that everything held is released) and ends the run with status
// 101; a returned AppError becomes the exit report and status 1.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zek {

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
/// The few words of a failure that go inside a line for the user ("...
/// (REASON)"): a message as it stands, the C library's text of an error
/// number, libgit2's message.
std::string reason_of(const AppError& error);

// ---- Output ---------------------------------------------------------------

/// Lines for standard error that a step hands back instead of writing them:
/// what went wrong, or is worth knowing, without ending the run. Each ends
/// in a line feed.
using Notes = std::vector<std::string>;

/// Writes a message to standard output / error. A closed descriptor is
/// skipped silently.
/// Throws FatalStop on any other failure.
void print_out(std::string_view text);
void print_err(std::string_view text);
/// Each of `notes` on standard error, in order.
void say(const Notes& notes);

// ---- Colour on a terminal -------------------------------------------------

/// The lines zek adds about a package (what changed, the trust lines, the
/// recipe check's findings) and the run's notices, coloured when standard
/// error is a terminal; every other line keeps its bytes.
enum class Tone : std::uint8_t {
  about,    // NAME + ": " + ...: the name in bold
  trust,    // a trust line: the name in bold, the words after it in yellow
  finding,  // NAME + ": risky: " or ": note: " + ...: "risky" in bold red, "note" in yellow
  notice,   // a notice of the run (the AUR or its index silent): in yellow
};
/// `line` (ending in a line feed) with the terminal's escapes of `tone`.
std::string coloured(std::string_view line, Tone tone);
/// Whether print_err and say colour their toned lines: set once, before
/// the run's work starts; off until then.
void colour_standard_error(bool on);
/// print_err and say of lines of one tone.
void print_err(std::string_view text, Tone tone);
void say(const Notes& notes, Tone tone);

// ---- Fatal stop -----------------------------------------------------------

/// Thrown by fatal_stop and caught only by the entry point.
struct FatalStop {
  std::string message_line;
};

/// Throws FatalStop: the run ends at the entry point with status 101.
[[noreturn]] void fatal_stop(std::string message);
[[noreturn]] void fatal_stop(std::string_view message, const IoError& cause);
[[noreturn]] void fatal_stop(std::string_view message, const AppError& cause);

/// Writes the fatal-stop report to standard error, naming the position
/// `where` in the entry point, and gives the exit status of a fatal stop.
int write_fatal_report(const FatalStop& stop, std::source_location where = std::source_location::current());
/// Writes the exit report of a returned AppError, ignoring write failures.
void write_exit_report(const AppError& error);

}  // namespace zek
