// The model of a recipe's script below the rules: what each command is
// when bash runs it, and what code reaches a shell or an interpreter.
//
// The parse is tree-sitter's. Above it, in this room: the file's values
// with bash's scopes (=, +=, arrays, declare/local/readonly/export,
// printf -v, read <<<, declare -n, for), the functions and aliases it
// defines followed into, the programs that run their arguments as a
// command seen through (one table), and the flow of code: pipes into a
// stage that runs its input, substitutions, here-documents and strings,
// redirections, and files written by a download, a decoder or a clone and
// later run, anywhere in the file. The rules only read the commands made
// here; none walks the tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zek::scan {

/// What a text or a stream carries, as bits.
enum Carries : std::uint8_t {
  nothing = 0,
  fetched = 1,  // a download's output, or a file a download wrote
  decoded = 2,  // a decoder's output
  unknown = 4,  // the output of a command whose name is made at run time
};

enum class FileKind : std::uint8_t {
  recipe,          // the PKGBUILD
  install_script,  // run as root at install time
  helper,          // a file a function runs or sources
  shipped,         // a shell file of the commit that no function runs
};

/// One command as bash would run it.
struct Command {
  size_t line = 0;                               // in the file, from 1
  std::string function;                          // the function it runs in ("" at the top level)
  std::string name;                              // its program, a path's last part; "" when not known
  std::string path;                              // its program as written out, for a file later run
  std::vector<std::string> alternatives;         // other programs the name can be (a glob, several values)
  bool name_unknown = false;                     // made of expansions the file does not set
  std::string hidden;                            // the word as bash makes it, when spelled to hide it
  std::vector<std::optional<std::string>> args;  // nothing: not known before it runs
  std::vector<std::string> words;                // the arguments, as the rules read them
  std::vector<std::string> raw_args;             // each word as written
  std::vector<std::string> wrappers;             // what runs it: sudo, timeout, xargs...
  std::vector<std::string> writes;               // files its redirections write
  bool dev_net = false;                          // a /dev/tcp or /dev/udp word or redirection
  std::string input_text;        // its standard input, when the file tells it (a here-document, an echo)
  std::uint8_t runs = nothing;   // the code it runs: from a download, a decoder
  bool in_message = false;       // echo, printf, msg...: its words are text
  bool program_network = false;  // an interpreter's program that reaches the network
  bool in_pipeline = false;

  bool is(std::string_view program) const;
  bool has_arg(std::string_view value) const;
  bool has_arg_starting(std::string_view prefix) const;
  /// The arguments that are not options, known ones only.
  std::vector<std::string> operands() const;
};

/// A source entry of the recipe (source=, source_ARCH=).
struct SourceEntry {
  std::string name;  // the file makepkg saves it as
  std::string url;
  size_t line = 0;
  bool vcs = false;
  bool skip = false;  // its checksum is SKIP
};

/// One file's script read.
struct Script {
  std::vector<Command> commands;
  std::vector<SourceEntry> sources;
  std::vector<std::string> install_scripts;  // install=... as bash makes it
  std::vector<size_t> unreadable;            // lines where reading stopped (budget, depth)
  std::vector<size_t>
      path_to_own_programs;  // lines that put a folder the recipe writes programs into first in PATH
  std::map<std::string, std::string, std::less<>> function_text;  // each function's text
};

/// Whether `name` is a program that runs its input or a script (a shell).
bool is_shell(std::string_view name);
/// Whether `name` is an interpreter of programs (python, perl, ruby, node...).
bool is_interpreter(std::string_view name);

/// `text` read as bash: its commands, with `kind`'s function names; stops
/// at `deadline`.
Script read_script(std::string_view text, FileKind kind, std::chrono::steady_clock::time_point deadline);

/// How deep the brackets that bash reads go in `text` (comments and quotes
/// aside).
int bracket_depth(std::string_view text);

}  // namespace zek::scan
