/*
 * Pins the exact text of messages: two ways of quoting, the colours of a line, the rendering of
 * errors, and the kind names of error numbers. Most checks are tables that pair an input with its
 * full expected string, so a change of one character fails. The colour tests pass their expected
 * strings through with_escapes(), which turns short readable marks into terminal codes before the
 * comparison. Colouring of standard error is state that outlives a call, so the test that turns it
 * on also turns it off again.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "report.h"

namespace zek {
namespace {

// Both fields are C strings and end at their first NUL, so an input with a NUL inside cannot be a
// row and is checked apart from the table.
struct QuotedCase {
  const char* input;
  const char* expected;
};

TEST(Quoted, EscapesWhatIsNotPlainlyPrintable) {
  // The zero width space row is split into two literals because a hex escape takes in every hex
  // digit after it, and the letter b would become part of \x8B.
  const QuotedCase cases[] = {
      {"pkg-name_1.0", "\"pkg-name_1.0\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\\there\""},
      {"cr\r lf\n", "\"cr\\r lf\\n\""},
      {"it's", "\"it's\""},                                  // apostrophe kept
      {"caf\xC3\xA9 \xD0\xB6", "\"caf\xC3\xA9 \xD0\xB6\""},  // letters outside ASCII kept
      {"e\xCC\x81", "\"e\\u{301}\""},                        // combining acute accent
      {"a\xE2\x80\x8B"
       "b",
       "\"a\\u{200b}b\""},                           // zero width space, a format character
      {"\xEE\x80\x80", "\"\\u{e000}\""},             // private use
      {"\xC2\xA0", "\"\\u{a0}\""},                   // no-break space
      {"\xE2\x80\xA8", "\"\\u{2028}\""},             // line separator
      {"\x7F\x1B", "\"\\u{7f}\\u{1b}\""},            // controls
      {"\xCD\xB8", "\"\\u{378}\""},                  // unassigned
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji, printable
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\""},  // skin tone kept
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.input), c.expected) << c.input;
  // The length 5 counts n, u, l, the NUL and the exclamation mark. Without it the view would end
  // before the NUL and the escape would go untested.
  EXPECT_EQ(quoted(std::string_view("nul\0!", 5)), "\"nul\\0!\"");
}

// Unlike quoted(), quoted_bytes() takes input that need not be UTF-8: a byte that fits no sequence
// is shown as \x and two capital hex digits, while valid letters stay as they are.
TEST(Quoted, RawBytesShowInvalidBytesAndEscapeApostrophes) {
  // In the row with E2 28, the second byte is a plain "(" and no continuation byte, so E2 alone is
  // escaped and the bracket is kept.
  const QuotedCase cases[] = {
      {"/home/\xFF"
       "user",
       "\"/home/\\xFFuser\""},
      {"it's", "\"it\\'s\""},
      {"\xE2\x82", "\"\\xE2\\x82\""},  // cut-off sequence at the end
      {"\xE2\x28"
       "a",
       "\"\\xE2(a\""},  // broken after its lead byte
      {"ok \xC3\xA9\t", "\"ok \xC3\xA9\\t\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_bytes(c.input), c.expected) << c.input;
}

// B: bold, R: bold red, Y: yellow, 0: the end of a colour.
std::string with_escapes(std::string text) {
  // Marks must be three characters long, since the replacement below cuts out exactly three.
  const std::pair<std::string_view, std::string_view> codes[] = {
      {"<B>", "\x1b[1m"}, {"<R>", "\x1b[1;31m"}, {"<Y>", "\x1b[33m"}, {"<0>", "\x1b[0m"}};
  for (const auto& [mark, code] : codes) {
    // Searching from the start again still ends, because no code contains a mark: "<B>a<0>"
    // becomes bold on, the letter a, then the reset.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, 3, code);
  }
  return text;
}

// The tone picks what is coloured after the bold name: nothing for about, the rest of the line for
// trust, the level word for finding. A notice has no name and is coloured whole. The reset comes
// before the line feed.
TEST(Colour, WhatEachToneColours) {
  struct ColourCase {
    const char* line;
    Tone tone;
    const char* expected;
  };
  // The note row has "risky:" further on in its text, which shows that the level is taken from the
  // word right after the name.
  const ColourCase cases[] = {
      {"a: 1 -> 2, 1 new commit, changed: PKGBUILD\n", Tone::about,
       "<B>a<0>: 1 -> 2, 1 new commit, changed: PKGBUILD\n"},
      {"a: orphaned\n", Tone::trust, "<B>a<0>: <Y>orphaned<0>\n"},
      {"a: maintainer changed since it was last built: x -> y\n", Tone::trust,
       "<B>a<0>: <Y>maintainer changed since it was last built: x -> y<0>\n"},
      {"a: risky: PKGBUILD:4: fetched code run: curl x | sh\n", Tone::finding,
       "<B>a<0>: <R>risky<0>: PKGBUILD:4: fetched code run: curl x | sh\n"},
      {"a: note: a.install:2: risky: no\n", Tone::finding, "<B>a<0>: <Y>note<0>: a.install:2: risky: no\n"},
      {"The AUR did not answer (x); using its git mirror\n", Tone::notice,
       "<Y>The AUR did not answer (x); using its git mirror<0>\n"},
      {"a: no line feed", Tone::about, "<B>a<0>: no line feed"},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(coloured(c.line, c.tone), with_escapes(c.expected));
  }
}

TEST(Colour, OffUntilTurnedOn) {
  // The capture has to start before the first print and is ended by GetCapturedStderr(), so the
  // three lines are compared as one text.
  testing::internal::CaptureStderr();
  print_err("a: orphaned\n", Tone::trust);
  colour_standard_error(true);
  print_err("a: orphaned\n", Tone::trust);
  // Turning colour off is part of the check and also keeps it from leaking into tests that run
  // later in the same process.
  colour_standard_error(false);
  print_err("a: orphaned\n", Tone::trust);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            with_escapes("a: orphaned\n<B>a<0>: <Y>orphaned<0>\na: orphaned\n"));
}

TEST(Render, IoErrors) {
  EXPECT_EQ(render(IoError::os(ENOENT)),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(render(IoError::os(EACCES)),
            "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
  // A number the system does not know still renders, with the fallback kind and the C library's
  // own wording.
  EXPECT_EQ(render(IoError::os(4242)),
            "Os { code: 4242, kind: Uncategorized, message: \"Unknown error 4242\" }");
  // Errors that come from no system call have no number, so they start with "Error" and leave out
  // the code field.
  EXPECT_EQ(render(IoError::invalid_data()),
            "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");
  EXPECT_EQ(render(IoError::write_zero()),
            "Error { kind: WriteZero, message: \"failed to write whole buffer\" }");
}

TEST(Render, GitAndDecodeErrorsAndMessages) {
  EXPECT_EQ(render(GitError{-4, 3, "'/tmp/x' exists and is not an empty directory"}),
            "Error { code: -4, klass: 3, message: \"'/tmp/x' exists and is not an empty directory\" }");
  // Byte 97 is valid, so valid_up_to is 1; 255 can start no sequence, so one byte is wrong.
  EXPECT_EQ(
      render(TextDecodeError{{97, 255, 98}, 1, 1}),
      "FromUtf8Error { bytes: [97, 255, 98], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }");
  // 226 130 is the start of a three-byte sequence that the input cuts short, hence no error
  // length.
  EXPECT_EQ(render(TextDecodeError{{226, 130}, 0, std::nullopt}),
            "FromUtf8Error { bytes: [226, 130], error: Utf8Error { valid_up_to: 0, error_len: None } }");
  EXPECT_EQ(render(AppError("Invalid usage. Use the \"-h\" flag for help.")),
            "\"Invalid usage. Use the \\\"-h\\\" flag for help.\"");
  // A wrapped IoError renders just as it would alone, with no trace of the AppError around it.
  EXPECT_EQ(render(AppError(IoError::os(EISDIR))),
            "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
}

// Plain numbers are used instead of errno macros, so the table holds for Linux numbering. The last
// three rows check the fallback for numbers without a kind of their own.
TEST(IoKind, EveryNamedNumber) {
  const std::pair<int, const char*> table[] = {
      {1, "PermissionDenied"},
      {13, "PermissionDenied"},
      {2, "NotFound"},
      {4, "Interrupted"},
      {7, "ArgumentListTooLong"},
      {11, "WouldBlock"},
      {12, "OutOfMemory"},
      {16, "ResourceBusy"},
      {17, "AlreadyExists"},
      {18, "CrossesDevices"},
      {20, "NotADirectory"},
      {21, "IsADirectory"},
      {22, "InvalidInput"},
      {26, "ExecutableFileBusy"},
      {27, "FileTooLarge"},
      {28, "StorageFull"},
      {29, "NotSeekable"},
      {30, "ReadOnlyFilesystem"},
      {31, "TooManyLinks"},
      {32, "BrokenPipe"},
      {35, "Deadlock"},
      {36, "InvalidFilename"},
      {38, "Unsupported"},
      {39, "DirectoryNotEmpty"},
      {40, "FilesystemLoop"},
      {98, "AddrInUse"},
      {99, "AddrNotAvailable"},
      {100, "NetworkDown"},
      {101, "NetworkUnreachable"},
      {103, "ConnectionAborted"},
      {104, "ConnectionReset"},
      {107, "NotConnected"},
      {110, "TimedOut"},
      {111, "ConnectionRefused"},
      {113, "HostUnreachable"},
      {115, "InProgress"},
      {116, "StaleNetworkFileHandle"},
      {122, "QuotaExceeded"},
      {3, "Uncategorized"},
      {9, "Uncategorized"},
      {0, "Uncategorized"},
  };
  // The number is printed on failure because several rows share a kind name.
  for (const auto& [number, kind] : table) EXPECT_EQ(io_kind_name(number), kind) << number;
}

}  // namespace
}  // namespace zek
