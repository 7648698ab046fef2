// Command lines kept inside files that are not shell scripts, taken out so
// that the recipe check reads them as what runs them reads them: `Exec=` of
// a desktop entry, `ExecStart=` and its kin in a systemd unit, `Exec =` of a
// pacman hook, `RUN`/`PROGRAM`/`IMPORT{program}` of a udev rule, CMake's
// `execute_process`, `add_custom_command` and `add_custom_target`, the
// `scripts` of a package.json, and the lines a patch adds to any of these,
// to a shell file or to an interpreter's program.
//
// Which format a file is in comes from its name (and, for a patch, its first
// lines); a file of no known format holds nothing. Each format is read by a
// small exact rule of its own (comments, continuation lines, quoting,
// sections); nothing here judges what a command does.
//
// The work is bounded and linear in the file: past EMBEDDED_FILE_LIMIT bytes
// or EMBEDDED_PIECE_LIMIT pieces the rest is not read, and the answer says
// so, for the caller to treat as a limit an attacker may have chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/interpreter.h"

namespace zek {

/// What a piece of embedded code is: shell text (read as bash) or the
/// program of an interpreter (lines a patch adds to a .py, .pl, .rb or .js
/// file, or to one whose "#!" names the interpreter).
enum class CodeKind : std::uint8_t { shell, python, perl, ruby, node };

/// The interpreter that runs a piece of `kind`; nothing for shell text.
std::optional<Interpreter> interpreter_of(CodeKind kind);

struct EmbeddedCode {
  /// The file's lines (from 1) where the piece starts and ends. A patch's
  /// added lines keep the file's line breaks: the text's k-th line (from
  /// 0) is the file's line `line + k`. Every other piece is one command
  /// line, which its format may have joined from several (a unit's
  /// continued line, CMake's arguments); a JSON string may still hold line
  /// feeds of its own.
  size_t line = 0;
  size_t last_line = 0;
  std::string text;
  CodeKind kind = CodeKind::shell;
  /// Where it stood: the key or call ("Exec", "ExecStartPre", "RUN",
  /// "execute_process", "postinstall", "+" for a patch's added lines).
  std::string key;
  bool operator==(const EmbeddedCode&) const = default;
};

struct EmbeddedScan {
  std::vector<EmbeddedCode> code;
  /// False when a limit stopped the reading before the end of the file.
  bool read_whole = true;
};

inline constexpr size_t EMBEDDED_FILE_LIMIT = size_t{512} * 1024;
inline constexpr size_t EMBEDDED_PIECE_LIMIT = 200;

/// The command lines inside the file at `path` (its path in the recipe's
/// commit) holding `bytes`.
EmbeddedScan embedded_code(std::string_view path, std::string_view bytes);

/// The kind of program a file is by its name and first line: a shell file
/// (.sh, .bash, .install, PKGBUILD, a "#!" naming a shell), an interpreter's
/// program (.py, .pl, .pm, .rb, .js, .mjs, .cjs, or a "#!" naming one);
/// nothing for any other file. `first_line` may be empty when unknown.
std::optional<CodeKind> program_kind(std::string_view path, std::string_view first_line);

}  // namespace zek
