// Programs of the interpreters a recipe may hand code to (python, perl, ruby,
// node), read for what matters to the recipe check: whether the program
// reaches the network, runs code (its own eval, a shell, another program),
// runs what it reads from its standard input, or decodes data.
//
// No language is parsed: each program is cut into tokens by a small exact
// rule per language (comments dropped, string literals kept apart from the
// code), then a table of modules and calls is matched over the code. A
// module merely named in a comment or a message does not count; a string
// that the program itself evaluates is read as code. The reading is linear
// in the source and never fails: text it cannot make sense of is read as
// code, so that a trick of quoting cannot hide a call.
//
// Where an interpreter takes its program from (an argument, its standard
// input, a script, a module) is read from its arguments the way each one
// decodes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zek {

enum class Interpreter : std::uint8_t { python, perl, ruby, node };

/// The interpreter that a command runs: "python", "python3", "python3.12",
/// "pypy3", "perl", "perl5.38", "ruby", "ruby3.2", "node", "nodejs", or a
/// path whose last part is one of these; nothing for any other name.
std::optional<Interpreter> interpreter_named(std::string_view command_name);

/// What a program does, as far as its modules and calls tell.
struct ProgramTraits {
  bool network = false;              // loads a network module or calls one (urllib, LWP, net/http, fetch)
  bool runs_code = false;            // eval/exec, a shell or another program (system, subprocess)
  bool runs_standard_input = false;  // runs what it reads from standard input: exec(sys.stdin.read())
  bool decodes = false;              // base64, hex, a decompressor, codecs
  /// What it runs comes from the network (exec(urlopen(u).read()), or a
  /// name given what was fetched), or from decoded text (exec(b64decode(s))).
  /// Followed within the program's statements and the names they set; a
  /// program that fetches in one place and runs in another has `network`
  /// and `runs_code` but not these.
  bool runs_fetched = false;
  bool runs_decoded = false;
  bool operator==(const ProgramTraits&) const = default;
};

/// Reads `source`, a whole program of `interpreter`.
ProgramTraits read_program(Interpreter interpreter, std::string_view source);

/// Where an interpreter's program comes from.
enum class ProgramFrom : std::uint8_t {
  argument,        // -c CODE, -e CODE, --eval CODE: `text` is the program
  standard_input,  // "-", or no script at all: it reads its program from its input
  script,          // a file: `text` is its path as written
  module,          // python -m NAME: `text` is the module's name
  nothing,         // --version, -h and the like run no program
};

struct ProgramOrigin {
  ProgramFrom from = ProgramFrom::standard_input;
  /// The program (argument: with the modules that options load first, in
  /// the language's own words, so that `perl -MLWP::Simple -e 'getprint
  /// $u'` reads as using LWP), the script's path or the module's name.
  std::string text;
  /// The arguments the program gets (after the script, the module or the
  /// code).
  std::vector<std::string> program_arguments;
  /// What the command line alone tells: the modules loaded by options
  /// (-M, -r, --require), a program that loops over its input (perl -n, -p),
  /// a decoder module (python -m base64 -d). Add the traits of the script's
  /// text for `script`.
  ProgramTraits traits;
};

/// Where the program comes from when `interpreter` is run with `arguments`
/// (the words after the command name, as bash makes them).
ProgramOrigin program_origin(Interpreter interpreter, std::span<const std::string> arguments);

/// The traits of the whole command: the origin's traits, and those of its
/// program when it is an argument. A script's text is the caller's to read.
ProgramTraits command_traits(Interpreter interpreter, std::span<const std::string> arguments);

}  // namespace zek
