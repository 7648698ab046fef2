/*
 * Parses a package recipe's shell files with tree-sitter's bash grammar and turns suspect lines
 * into findings. check_recipe reads PKGBUILD first, since the install= names found there help
 * decide which other files are install scripts, then gives those and the shell helpers to readers
 * of their own. A FileReader gathers the variable assignments of the whole tree before it walks
 * it, so that words can be resolved from the file's own variables. Command nodes become a Command,
 * its words read and its wrappers peeled off, and the rules test that. Text given to eval, to a
 * shell's -c or in a shell's here-document goes back through the same parse and walk. The readers
 * append to one shared vector, which is thinned and sorted at the end.
 */
#include "scan.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "owned.h"
#include "text.h"

// The grammar's entry point has C linkage; without extern "C" the C++ name would be mangled and
// the link would fail.
extern "C" const TSLanguage* tree_sitter_bash(void);

namespace zek {

namespace {

using namespace std::literals;

// ---- The tables ------------------------------------------------------------------

constexpr FindingClass CLASSES[] = {
    {"fetched-code", FindingLevel::risky, "downloaded code run"},
    {"decoded-code", FindingLevel::risky, "decoded code run"},
    {"hidden-word", FindingLevel::risky, "a command spelled to hide what it is"},
    {"installer", FindingLevel::risky, "another ecosystem's installer fetching at install time"},
    {"install-network", FindingLevel::risky, "the network from an install script"},
    {"data-out", FindingLevel::risky, "data sent out or a hidden channel"},
    {"secrets", FindingLevel::risky, "secrets read"},
    {"persistence", FindingLevel::risky, "persistence or reach outside the package"},
    {"privilege", FindingLevel::risky, "root asked for in a recipe function"},
    {"campaign", FindingLevel::risky, "a known campaign's payload"},
    {"nul-byte", FindingLevel::risky, "a NUL byte, past which bash reads on"},
    {"program", FindingLevel::risky, "a program in the recipe's files"},
    {"odd-host", FindingLevel::note, "a source from a paste or temporary file host, or a bare IP address"},
    {"unchecked", FindingLevel::note, "a downloaded source whose checksum is SKIP"},
    {"setuid", FindingLevel::note, "a setuid or setgid mode"},
    {"plain-transfer", FindingLevel::note, "a source over plain http or ftp"},
    {"service", FindingLevel::note, "an install script that enables or starts a service"},
    {"download", FindingLevel::note, "a download outside source="},
    {"unreadable", FindingLevel::note, "too large or too deep to read"},
};

// Words that a recipe hiding what it runs would spell otherwise.
constexpr std::string_view WATCHED_WORDS[] = {
    "curl",   "wget",    "aria2c",    "sh",      "bash", "zsh",     "dash", "ksh",  "eval",
    "source", "exec",    "base64",    "base32",  "xxd",  "openssl", "nc",   "ncat", "netcat",
    "socat",  "npm",     "npx",       "bun",     "bunx", "pnpm",    "yarn", "pip",  "pip3",
    "python", "python3", "perl",      "ruby",    "node", "php",     "sudo", "doas", "su",
    "pkexec", "chmod",   "systemctl", "crontab", "gem",  "cargo",   "go",   "deno"};

// Payload packages named in reports of the 2026 campaigns.
constexpr std::string_view CAMPAIGN_PAYLOADS[] = {"atomic-lockfile", "js-digest"};

// Commands that run the command of their words.
constexpr std::string_view WRAPPERS[] = {
    "sudo", "doas",   "env",    "nohup", "exec",   "command",  "builtin",     "time",
    "nice", "setsid", "stdbuf", "run0",  "pkexec", "torsocks", "proxychains", "proxychains4"};
// This and the other tables of command names are compared with the last part of a command's path,
// so /usr/bin/curl matches curl.
constexpr std::string_view DOWNLOADERS[] = {"curl", "wget", "aria2c"};
// Being listed here also means that the text after -c, and a here-document fed to the command, is
// parsed as bash and checked in turn.
constexpr std::string_view SHELLS[] = {"sh", "bash", "zsh", "dash", "ksh", "mksh", "fish", "busybox"};
// Unlike the shells', these commands' program texts are not parsed, as they are not shell code;
// they are searched only for command and process substitutions.
constexpr std::string_view INTERPRETERS[] = {"python", "python2", "python3", "perl", "ruby", "node",
                                             "php",    "lua",     "deno",    "bun",  "tclsh"};
// Commands that only show text: their words are messages, not actions.
constexpr std::string_view MESSAGES[] = {"echo", "printf", "msg", "msg2", "warning", "error", "plain"};
// Compared with the whole host, after path and port are cut off.
constexpr std::string_view PASTE_HOSTS[] = {"pastebin.com", "paste.ee",     "hastebin.com", "ghostbin.com",
                                            "transfer.sh",  "0x0.st",       "termbin.com",  "ix.io",
                                            "file.io",      "tmpfiles.org", "paste.rs",     "dpaste.com"};
// Looked for anywhere in a word, but only in words that point into a home directory. The leading
// slash lets one entry serve ~/.ssh, $HOME/.ssh and /root/.ssh alike. /etc/shadow and /etc/gshadow
// have a test of their own besides, as they lie under no home.
constexpr std::string_view SECRETS[] = {"/.ssh",
                                        "/.gnupg",
                                        "/.aws",
                                        "/.config/gh",
                                        "/.mozilla/firefox",
                                        "/.config/google-chrome",
                                        "/.config/chromium",
                                        "/.config/BraveSoftware",
                                        "/.local/share/keyrings",
                                        "/etc/shadow",
                                        "/etc/gshadow",
                                        "/.password-store",
                                        "/.netrc",
                                        "/.docker/config.json",
                                        "/.kube/config"};
// Consulted only for words that point into a home directory, however that home is spelled.
constexpr std::string_view HOME_PERSISTENCE[] = {"/.bashrc",
                                                 "/.bash_profile",
                                                 "/.profile",
                                                 "/.zshrc",
                                                 "/.zprofile",
                                                 "/.config/autostart",
                                                 "/.config/systemd/user",
                                                 "/.config/fish/config.fish",
                                                 "/.xprofile",
                                                 "/.xinitrc"};
// A word must itself begin with a slash to match, so "$pkgdir/etc/profile.d/x.sh", a file the
// package ships, does not. Entries match as parts of a word: /etc/cron covers /etc/crontab and
// /etc/cron.d too.
constexpr std::string_view SYSTEM_PERSISTENCE[] = {
    "/etc/ld.so.preload",  "/etc/sudoers",      "/etc/cron",           "/var/spool/cron",
    "/etc/profile.d",      "/etc/rc.local",     "/etc/systemd/system", "/usr/lib/systemd/system",
    "/lib/systemd/system", "/etc/xdg/autostart"};

// A file is read up to this size, and parsed within this time.
constexpr size_t FILE_LIMIT = RECIPE_FILE_LIMIT;
// Spent per parse, not per file: each piece of code inside code starts a fresh budget.
constexpr std::chrono::milliseconds PARSE_BUDGET{100};
// Code inside code (eval of a text, a shell's here-document) is read this
// deep, and the tree walked this deep.
constexpr int NESTED_CODE_LIMIT = 4;
// Bounds the recursion of walk(), which reports "unreadable" below this depth; collect_variables()
// merely goes no deeper.
constexpr int TREE_DEPTH_LIMIT = 400;
constexpr size_t LINE_SHOWN = 120;
// Brackets open at once: a recipe needs a few; the grammar's own scanner is
// not to be trusted with thousands.
constexpr int NESTING_LIMIT = 200;

// How deep the brackets of `text` go, quoting aside: a bound taken before
// the parse.
int nesting_of(std::string_view text) {
  // A closing bracket with none open is ignored, so that stray ones cannot cancel later openings:
  // ")((" gives 2, where a plain count would go to -1 and end at 1. The kinds of bracket are not
  // matched against each other.
  int depth = 0;
  int deepest = 0;
  for (const char c : text) {
    if (c == '(' || c == '{' || c == '[') deepest = std::max(deepest, ++depth);
    if ((c == ')' || c == '}' || c == ']') && depth > 0) --depth;
  }
  return deepest;
}

// Whole-word comparison; taking the table by reference lets N be deduced, so a table can grow
// without a count to keep in step.
template <size_t N>
bool one_of(std::string_view word, const std::string_view (&table)[N]) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// Matches a part at any position in the text, so callers add their own conditions on how the word
// begins.
bool contains_any(std::string_view text, std::span<const std::string_view> table) {
  return std::any_of(table.begin(), table.end(),
                     [&](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

// ---- The parse ----------------------------------------------------------------------

using Parser = Owned<TSParser, ts_parser_delete>;
using Tree = Owned<TSTree, ts_tree_delete>;

#if TREE_SITTER_LANGUAGE_VERSION >= 15
// Handed to the parser as a bare pointer, so it has to live until the parse returns; parse() keeps
// it on its stack.
struct Deadline {
  std::chrono::steady_clock::time_point end;
};
// Called by tree-sitter as the parse goes on; returning true makes it give up, and the parse then
// yields no tree.
bool past_deadline(TSParseState* state) {
  return std::chrono::steady_clock::now() > static_cast<const Deadline*>(state->payload)->end;
}
struct Source {
  std::string_view text;
};
// The parser's input callback. It hands over all that is left from `byte` in one piece: with 10
// bytes of text and byte 4, it returns a pointer to the fifth byte and a length of 6. A length of
// 0 tells the parser that the input has ended.
const char* read_source(void* payload, uint32_t byte, TSPoint, uint32_t* read) {
  const std::string_view text = static_cast<const Source*>(payload)->text;
  if (byte >= text.size()) {
    *read = 0;
    // A valid pointer even at the end, where the length of 0 keeps it from being read.
    return "";
  }
  *read = static_cast<uint32_t>(text.size() - byte);
  return text.data() + byte;
}
#endif

// The tree of `text`, or nothing when it could not be had within the budget.
Tree parse(std::string_view text) {
  // One parser per thread, made once; reset, as a parse cut short leaves
  // it ready to resume.
  thread_local const Parser parser = [] {
    Parser made(ts_parser_new());
    // The runtime refuses a grammar whose ABI version it does not support. The parser is then
    // dropped, and on this thread every parse returns nothing, which readers report as
    // "unreadable".
    if (made && !ts_parser_set_language(made.get(), tree_sitter_bash())) made.reset();
    return made;
  }();
  if (!parser) return nullptr;
  ts_parser_reset(parser.get());
#if TREE_SITTER_LANGUAGE_VERSION >= 15
  // The clock starts here, for this call alone. Both the deadline and the source are locals that
  // the callbacks reach by pointer, which holds because the parse finishes before the function
  // returns.
  Deadline deadline{std::chrono::steady_clock::now() + PARSE_BUDGET};
  Source source{text};
  const TSInput input{&source, read_source, TSInputEncodingUTF8, nullptr};
  const TSParseOptions options{&deadline, past_deadline};
  // No old tree is passed, so the text is parsed from scratch. A parse stopped by the deadline
  // returns null, which makes an empty Tree.
  return Tree(ts_parser_parse_with_options(parser.get(), nullptr, input, options));
#else
  // The older runtime takes a time limit in microseconds instead of a callback: 100 ms becomes
  // 100,000.
  ts_parser_set_timeout_micros(parser.get(),
                               std::chrono::duration_cast<std::chrono::microseconds>(PARSE_BUDGET).count());
  return Tree(ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())));
#endif
}

// The name belongs to the grammar's static tables, so the view stays valid even after the tree is
// gone.
std::string_view type_of(TSNode node) { return ts_node_type(node); }

// The children of `node` (its named ones only, with `named`), in order,
// through a cursor: the runtime's child by index walks from the first.
std::vector<TSNode> children_of(TSNode node, bool named = true) {
  std::vector<TSNode> children;
  // The cursor owns memory that nothing frees by itself; keep ts_tree_cursor_delete below on every
  // way out.
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      // Unnamed children are tokens such as quotes and keywords. Walks skip them, while text_of()
      // asks for them, as some carry literal text.
      if (!named || ts_node_is_named(child)) children.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return children;
}

// ---- Reading a file ------------------------------------------------------------------

enum class FileKind : std::uint8_t { recipe, install_script, helper };

// Declared early because FileReader's member functions name it in their signatures; its definition
// has to come before their bodies.
struct Command;

// One file's reading: its text, its variables, and the findings so far.
class FileReader {
 public:
  // Keeps references to the file and to the vector of findings, so both must outlive the reader.
  FileReader(const RecipeFile& file, FileKind kind, std::vector<Finding>& findings)
      : file_(file), kind_(kind), findings_(findings) {}

  // Does the whole check and appends to the findings. install_scripts() is filled on the way, so
  // it is empty until read() has run.
  void read();
  /// The install scripts the recipe names (install=...).
  const std::vector<std::string>& install_scripts() const { return install_scripts_; }

 private:
  struct Text {
    std::optional<std::string> value;  // nothing: not known before it runs
    bool pieces = false;               // quoted pieces, escapes or the file's own variables
  };
  // Where the walk stands. It is copied before it is changed, so a function's name or a deeper
  // nesting holds only for the part of the tree below it. Node offsets mean nothing without the
  // matching text, so nodes must be read against the text of their own context.
  struct Context {
    std::string function;   // "" at the top level
    int nesting = 0;        // code inside code
    std::string_view text;  // the code this tree was parsed from
  };

  // first_line counts the lines of the file that come before the code, so it is 0 for the file
  // itself.
  void read_code(std::string_view code, const Context& context, size_t first_line);
  void read_nested(const std::string& code, const Context& context, size_t line);
  Command make_command(TSNode node, std::string_view code, std::span<const TSNode> redirects) const;
  bool holds_command(TSNode node, std::string_view code, bool (*test)(const Command&), int depth = 0) const;
  void collect_variables(TSNode root, std::string_view code);
  void assignment(TSNode node, std::string_view code);
  void walk(TSNode node, const Context& context, int depth);
  void pipeline(TSNode node, const Context& context);
  void command(TSNode node, const Context& context, std::span<const TSNode> redirects);
  void sources(TSNode root, std::string_view code);
  Text text_of(TSNode node, std::string_view code, int depth = 0) const;
  std::string_view source(TSNode node, std::string_view code) const {
    return code.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node));
  }
  void found(std::string_view rule, TSNode node);
  void found_at(std::string_view rule, size_t line);
  bool at_install_time(const Context& context) const;

  const RecipeFile& file_;
  const FileKind kind_;
  std::vector<Finding>& findings_;
  // One table for the whole file, without function scopes. It is filled before the walk, and a
  // later known value replaces an earlier one, so a word is read with the last known value
  // wherever it stands. Code inside code adds to it as well.
  std::map<std::string, std::string, std::less<>> variables_;
  std::vector<std::string> install_scripts_;
  // Per function: the files downloaded there, to catch their later run.
  std::map<std::string, std::set<std::string>> downloaded_;
  size_t line_offset_ = 0;                         // lines of the file before the code being read
  std::string_view code_;                          // the code being read
  std::set<std::pair<std::string, size_t>> said_;  // rule and line, each said once
  // A deque, because appending to it never moves the strings already there. Outer code is still
  // being walked, through views into its string, when deeper code is added; a vector could move
  // the strings and leave those views dangling.
  std::deque<std::string> nested_;                 // code inside code, kept while it is read
  std::string clean_;                              // the file as bash reads it
};

// What a command is, with its words read as bash would.
struct Command {
  TSNode node{};
  std::string name;  // its program, a path's last part; "" when not known before it runs
  // The name was reached through quotes, escapes, a variable or a printing substitution, rather
  // than written plainly.
  bool name_hidden = false;
  std::vector<std::optional<std::string>> args;
  // Runs parallel to args: the same index is the same word, once as read and once as its node.
  // Whatever removes from one must remove from the other.
  std::vector<TSNode> arg_nodes;
  std::vector<std::string> redirect_targets;  // known targets
  // A redirection to /dev/tcp/ or /dev/udp/, which bash turns into a network connection instead of
  // opening a file.
  bool redirect_to_dev_net = false;
  bool here_document = false;
  std::string here_text;
  bool here_string_substitution = false;
  std::vector<std::string> wrappers;  // sudo, env, nohup...: what runs the command
  // For sudo curl this is "sudo" while name is "curl". name_hidden describes the first word only,
  // so the hidden-word rule tests both: su\do foo is caught by its spelling, though its name ends
  // up as "foo".
  std::string spelled;                // the name as written, before any wrapper

  bool wrapped_by(std::string_view wrapper) const {
    return std::find(wrappers.begin(), wrappers.end(), wrapper) != wrappers.end();
  }

  bool arg_is(size_t i, std::string_view value) const { return i < args.size() && args[i] == value; }
  bool has_arg(std::string_view value) const {
    return std::any_of(args.begin(), args.end(), [&](const auto& arg) { return arg == value; });
  }
  bool has_arg_starting(std::string_view prefix) const {
    return std::any_of(args.begin(), args.end(),
                       [&](const auto& arg) { return arg.has_value() && arg->starts_with(prefix); });
  }
  // The first argument that is not an option.
  std::optional<std::string> first_operand() const {
    for (const auto& arg : args) {
      // An unknown word ends the search too, since it could be the operand; it is returned as it
      // is, without a value.
      if (!arg.has_value() || !arg->starts_with("-")) return arg;
    }
    // The same empty answer as for an unknown word. A caller that has to tell the two apart must
    // look at args, as runs_its_input() does.
    return std::nullopt;
  }
  bool is_message() const { return one_of(name, MESSAGES); }
};

// "/usr/bin/curl" gives "curl", a word without a slash comes back whole, and one that ends in a
// slash gives an empty string.
std::string last_part(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_url(std::string_view word) {
  return word.find("://") != std::string_view::npos &&
         (word.find("http://") != std::string_view::npos || word.find("https://") != std::string_view::npos ||
          word.find("ftp://") != std::string_view::npos);
}

// ANSI-C quoting's escapes, as bash decodes them.
std::string ansi_c(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char c = body[++i];
    // Reads up to `most` hex digits and moves i over them, stopping at the first character that is
    // not one. In \x63url it takes 6 and 3, giving 6 * 16 + 3 = 99, the letter c, and the loop
    // goes on with "url".
    const auto hex = [&](size_t most) {
      unsigned value = 0;
      size_t taken = 0;
      while (taken < most && i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
        const char digit = body[++i];
        value = value * 16 +
                static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(digit))
                                          ? digit - '0'
                                          : (std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10));
        ++taken;
      }
      return value;
    };
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'a': out.push_back('\a'); break;
      case 'e':
      case 'E': out.push_back('\x1b'); break;
      case 'x': out.push_back(static_cast<char>(hex(2))); break;
      case 'u':
      case 'U': append_utf8(out, static_cast<char32_t>(hex(c == 'u' ? 4 : 8))); break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // Up to three octal digits, the first already in hand: \143 goes 1, then 1 * 8 + 4 = 12,
        // then 12 * 8 + 3 = 99, again the letter c.
        unsigned value = static_cast<unsigned>(c - '0');
        for (int more = 0; more < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
             ++more)
          value = value * 8 + static_cast<unsigned>(body[++i] - '0');
        // Three digits can exceed a byte, and the cast keeps the low eight bits: \777 is 511 and
        // becomes 255.
        out.push_back(static_cast<char>(value));
        break;
      }
      // Backslashes and quotes come out as themselves.
      default: out.push_back(c);
    }
  }
  return out;
}

// A bare word's backslashes, as bash drops them.
std::string unescaped(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) ++i;
    out.push_back(word[i]);
  }
  return out;
}

// Resolves a word without running anything. Literal kinds are decoded directly, variables are
// looked up in variables_, and strings and concatenations are joined from their children by
// recursion. One unknown part makes the whole word unknown, so a value that is present is
// complete.
FileReader::Text FileReader::text_of(TSNode node, std::string_view code, int depth) const {
  // Past this depth a word counts as unknown rather than being half read.
  if (depth > 16) return {};
  const std::string_view type = type_of(node);
  const std::string_view raw = source(node, code);
  if (type == "word" || type == "number") {
    return {unescaped(raw), raw.find('\\') != std::string_view::npos};
  }
  // Drops the quote at each end: 'abc' is 5 bytes, of which 3 are kept from offset 1.
  if (type == "raw_string") return {std::string(raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0)), true};
  if (type == "ansi_c_string") {
    // Two bytes go in front, the dollar and the quote, and one at the end: $'\x41' is 7 bytes, of
    // which the middle 4 are decoded to "A".
    return {ansi_c(raw.substr(2, raw.size() >= 3 ? raw.size() - 3 : 0)), true};
  }
  if (type == "simple_expansion" || type == "expansion") {
    // $NAME or ${NAME}, when the file itself sets NAME.
    std::string name(raw.substr(1));
    // ${NAME} loses its braces and becomes the same key as $NAME. A form with an operator, such as
    // ${NAME:-x}, keeps the operator in the key, finds no variable and so stays unknown.
    if (name.starts_with("{") && name.ends_with("}")) name = name.substr(1, name.size() - 2);
    if (const auto found = variables_.find(name); found != variables_.end()) return {found->second, true};
    return {};
  }
  if (type == "string" || type == "concatenation" || type == "command_name") {
    // Quoting or joining sets pieces from the start. A command_name is only the grammar's wrapper
    // around the word, so it takes pieces from its child instead.
    Text text{std::string(), type != "command_name"};
    int parts = 0;
    for (const TSNode child : children_of(node, false)) {
      const std::string_view child_type = type_of(child);
      if (child_type == "\"" || child_type == "$\"") continue;
      if (child_type == "string_content") {
        text.value->append(unescaped(source(child, code)));
        ++parts;
        continue;
      }
      if (!ts_node_is_named(child)) {
        // Other unnamed tokens are literal text of the word. They are added without counting as a
        // part, which matters for the test on concatenations below.
        text.value->append(source(child, code));
        continue;
      }
      const Text part = text_of(child, code, depth + 1);
      // Returns without a value, discarding what was joined so far: a partial word could match a
      // rule by accident.
      if (!part.value.has_value()) return {};
      text.value->append(*part.value);
      text.pieces = text.pieces || part.pieces;
      ++parts;
    }
    // With fewer than two counted parts nothing was really put together, so the word is treated as
    // plainly written.
    if (type == "concatenation" && parts < 2) text.pieces = false;
    if (type == "string" && parts <= 1 && !text.pieces) text.pieces = false;
    return text;
  }
  // What is left, such as a command substitution, has no value until it runs.
  return {};
}

void FileReader::found(std::string_view rule, TSNode node) {
  found_at(rule, line_offset_ + ts_node_start_point(node).row + 1);
}

void FileReader::found_at(std::string_view rule, size_t line) {
  // A rule can be met several times on one line, for instance when a word matches both as read and
  // as written; only the first time is kept.
  if (!said_.emplace(std::string(rule), line).second) return;
  // The file's own line, whatever code inside code it came from.
  const std::vector<std::string_view> lines = split_lines(file_.bytes);
  // A recipe's bytes need not be UTF-8: the line is made text before it is
  // trimmed, compared or kept.
  const std::string text =
      lossy_utf8(line >= 1 && line <= lines.size() ? lines[line - 1] : std::string_view());
  findings_.push_back({file_.path, line, std::string(rule), std::string(trim(text))});
}

// True for all code of an install script and, in other files, for code outside any function, which
// runs as soon as the file is sourced, and for pkgver(). The installer rule is stricter for such
// code than for the build and package functions.
bool FileReader::at_install_time(const Context& context) const {
  return kind_ == FileKind::install_script || context.function.empty() || context.function == "pkgver";
}

void FileReader::collect_variables(TSNode root, std::string_view code) {
  // One pass of a cursor over the whole tree: the assignments anywhere.
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  // The levels below the root. The pass visits nodes in document order, which is what lets the
  // last assignment in the file win.
  int depth = 0;
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    if (type_of(node) == "variable_assignment") assignment(node, code);
    // At the depth limit a node is treated as a leaf: its own assignment is read, its children are
    // not.
    if (depth < TREE_DEPTH_LIMIT && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    // With no sibling left, climbs until some ancestor has one. Being back at depth 0 means the
    // tree is done, and the cursor has to be freed there, as this is the only way out.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (depth == 0 || !ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
      --depth;
    }
  }
}

void FileReader::assignment(TSNode node, std::string_view code) {
  // The numbers passed with field names are their lengths in bytes; change them together with the
  // name.
  const TSNode name = ts_node_child_by_field_name(node, "name", 4);
  const TSNode value = ts_node_child_by_field_name(node, "value", 5);
  if (ts_node_is_null(name)) return;
  const std::string variable(source(name, code));
  if (ts_node_is_null(value)) {
    variables_[variable] = "";
  } else if (type_of(value) != "array") {
    // A value that cannot be known, such as a command's output, leaves an earlier known value in
    // place. Arrays are not recorded here; sources() reads the ones it needs itself.
    const Text text = text_of(value, code);
    if (text.value.has_value()) variables_[variable] = *text.value;
  }
  // install=NAME names an install script.
  if (variable == "install" && !ts_node_is_null(value)) {
    // The name may be built from variables set above it: with pkgname=foo,
    // install=$pkgname.install gives foo.install. Assignments inside package functions are added
    // as well, so there can be several.
    if (const Text text = text_of(value, code); text.value.has_value() && !text.value->empty())
      install_scripts_.push_back(*text.value);
  }
}

void FileReader::read() {
  if (file_.bytes.size() > FILE_LIMIT) {
    found_at("unreadable", 1);
    return;
  }
  if (file_.bytes.find('\0') != std::string::npos) {
    // Only the first NUL is reported. Its line is one more than the number of newlines before it.
    const size_t nul = file_.bytes.find('\0');
    const std::string_view before = std::string_view(file_.bytes).substr(0, nul);
    found_at("nul-byte", static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1);
  }
  // bash drops the NUL bytes of a script and reads on: so does the check.
  clean_ = file_.bytes;
  // Each NUL becomes a space instead of being cut out, which keeps length, offsets and line
  // numbers equal to the file's.
  std::replace(clean_.begin(), clean_.end(), '\0', ' ');
  if (nesting_of(clean_) > NESTING_LIMIT) {
    found_at("unreadable", 1);
    return;
  }
  read_code(clean_, Context{}, 0);
}

// Used for the file and, during its walk, for code inside it. A nested call therefore has to put
// line_offset_ and code_ back before it returns, or later findings of the outer code would get
// wrong line numbers.
void FileReader::read_code(std::string_view code, const Context& context, size_t first_line) {
  // Nodes point into the tree, so it must stay alive until the walk and sources() are done.
  const Tree tree = parse(code);
  if (!tree) {
    // Code inside code is reported at the line of the file where it begins.
    found_at("unreadable", first_line + 1);
    return;
  }
  const size_t saved_offset = line_offset_;
  const std::string_view saved_code = code_;
  line_offset_ = first_line;
  code_ = code;
  const TSNode root = ts_tree_root_node(tree.get());
  // Must come before the walk: a word's value may depend on an assignment found anywhere in the
  // file.
  collect_variables(root, code);
  Context here = context;
  here.text = code;
  walk(root, here, 0);
  // Only the recipe's own text declares sources; code inside code is left out.
  if (kind_ == FileKind::recipe && context.nesting == 0) sources(root, code);
  line_offset_ = saved_offset;
  code_ = saved_code;
}

void FileReader::walk(TSNode node, const Context& context, int depth) {
  if (depth > TREE_DEPTH_LIMIT) {
    found("unreadable", node);
    return;
  }
  const std::string_view type = type_of(node);
  if (type == "comment") return;
  if (type == "function_definition") {
    // Changes a copy, so the function's name applies to its body and is gone again after it.
    Context inner = context;
    const TSNode name = ts_node_child_by_field_name(node, "name", 4);
    if (!ts_node_is_null(name)) inner.function = std::string(source(name, context.text));
    const TSNode body = ts_node_child_by_field_name(node, "body", 4);
    if (!ts_node_is_null(body)) walk(body, inner, depth + 1);
    return;
  }
  // Judges the stages together. The loop at the end then visits the same stages one by one, so
  // each is also checked as a command on its own.
  if (type == "pipeline") pipeline(node, context);
  if (type == "command") command(node, context, {});
  if (type == "redirected_statement") {
    const TSNode body = ts_node_child_by_field_name(node, "body", 4);
    std::vector<TSNode> redirects;
    for (const TSNode child : children_of(node)) {
      // Besides the body, a redirected statement's named children are its redirections.
      if (!ts_node_is_null(body) && ts_node_eq(child, body)) continue;
      redirects.push_back(child);
    }
    // A simple command has to be read together with redirections that stand outside its node.
    // Going on to the loop below would read it a second time without them, hence the return. With
    // another kind of body, such as a loop, body and redirections are walked like other children.
    if (!ts_node_is_null(body) && type_of(body) == "command") {
      command(body, context, redirects);
      // The body's own words are walked below; its command was read here.
      for (const TSNode word : children_of(body)) walk(word, context, depth + 1);
      for (const TSNode redirect : redirects) walk(redirect, context, depth + 1);
      return;
    }
  }
  for (const TSNode child : children_of(node)) walk(child, context, depth + 1);
}

// ---- Commands ------------------------------------------------------------------------

// What `printf FORMAT` or `echo -e WORDS` print, when every word is known:
// a command whose name is made so hides it.
std::optional<std::string> printed(const Command& command) {
  if (command.name == "printf" && !command.args.empty()) {
    // Only the format is decoded; arguments are not filled in. printf '\x63url' gives "curl".
    if (const std::optional<std::string>& format = command.args[0]) return ansi_c(*format);
  }
  // Takes exactly -e and one word; more words give no answer.
  if (command.name == "echo" && command.arg_is(0, "-e") && command.args.size() == 2) {
    if (const std::optional<std::string>& words = command.args[1]) return ansi_c(*words);
  }
  return std::nullopt;
}

// The tools of the table count whatever their arguments are, while the few others named below need
// a URL among their words.
bool is_downloader(const Command& command) {
  if (one_of(command.name, DOWNLOADERS)) return true;
  // Any other command reading a URL, but git, which clones a repository,
  // and the text tools that only show one.
  return command.name != "git" && !command.is_message() &&
         std::any_of(command.args.begin(), command.args.end(),
                     [](const auto& arg) {
                       // A word with a space in it is a text that mentions a URL, not an address
                       // to fetch.
                       return arg.has_value() && is_url(*arg) && arg->find(' ') == std::string::npos;
                     }) &&
         (command.name == "fetch" || command.name == "http" || command.name == "lynx" ||
          command.name == "links");
}

// A shell or an interpreter that takes its program from its input: no
// script named, or "-".
bool runs_its_input(const Command& command) {
  const bool shell = one_of(command.name, SHELLS);
  const bool interpreter = one_of(command.name, INTERPRETERS) || command.name.starts_with("python");
  if (!shell && !interpreter) return false;
  // The program is given on the command line here, so the input is only its data. is_evaluator()
  // covers -c and -e.
  if (command.has_arg("-c") || command.has_arg("-e") || command.has_arg("-r") || command.has_arg("-E"))
    return false;
  if (command.has_arg("-") || command.has_arg("-s")) return true;
  const std::optional<std::string> operand = command.first_operand();
  // A missing operand can also mean an unknown word, which may well be a script's name. So all
  // arguments must be known options: sh alone and sh -x read their input, while sh "$file" is not
  // counted.
  return !operand.has_value() && std::all_of(command.args.begin(), command.args.end(), [](const auto& arg) {
    return arg.has_value() && arg->starts_with("-");
  });
}

// Goes by the name and the words alone. Decoding is no finding in itself; callers report it when
// the result reaches something that runs it.
bool is_decoder(const Command& command) {
  const std::string& name = command.name;
  if ((name == "base64" || name == "base32" || name == "basenc") &&
      (command.has_arg("-d") || command.has_arg("--decode") || command.has_arg_starting("-d")))
    return true;
  // The prefix test takes joined options such as -rp.
  if (name == "xxd" && (command.has_arg("-r") || command.has_arg("-r -p") || command.has_arg_starting("-r")))
    return true;
  if (name == "openssl" && (command.has_arg("-d") || command.has_arg("base64"))) return true;
  // These transform their input without needing an option, so the name is enough.
  if (name == "rev" || name == "gunzip" || name == "zcat" || name == "bzcat" || name == "xzcat" ||
      name == "zstdcat" || name == "uudecode")
    return true;
  // These compress unless told otherwise, so an option to decompress is required.
  if ((name == "gzip" || name == "xz" || name == "bzip2" || name == "zstd" || name == "lzma") &&
      (command.has_arg("-d") || command.has_arg("-dc") || command.has_arg("-cd") ||
       command.has_arg("--decompress")))
    return true;
  if (name == "printf" && !command.args.empty()) {
    const std::optional<std::string>& format = command.args[0];
    // A format with hex or octal escapes produces text that cannot be read off the source; a plain
    // format is not decoding.
    if (format.has_value() &&
        (format->find("\\x") != std::string::npos || format->find("\\0") != std::string::npos))
      return true;
  }
  if (name == "echo" && command.has_arg("-e")) return true;
  return false;
}

// Commands that run what their words hold, as opposed to runs_its_input(), which is about programs
// arriving on standard input.
bool is_evaluator(const Command& command) {
  return command.name == "eval" || command.name == "source" || command.name == "." ||
         ((one_of(command.name, SHELLS) || one_of(command.name, INTERPRETERS)) &&
          (command.has_arg("-c") || command.has_arg("-e")));
}

// The third answer spares a package function that installs into the package's own directory. At
// install time the two kinds of fetching are treated alike.
enum class Installs : std::uint8_t { nothing, fetches, fetches_for_pkgdir };

// Whether an ecosystem's installer fetches a package, and whether what it
// installs goes under $pkgdir.
Installs installer(const Command& command, std::string_view code_of_command) {
  const std::string& name = command.name;
  // The first word that is not an option, so npm --global install is recognized as "install". It
  // has no value when there is no such word or it is unknown, and the comparisons below then fail.
  const std::optional<std::string> verb = command.first_operand();
  bool fetches = false;
  if (name == "npx" || name == "bunx" || name == "pnpx") fetches = true;
  if ((name == "npm" || name == "pnpm" || name == "yarn" || name == "bun") && verb.has_value()) {
    fetches = *verb == "install" || *verb == "i" || *verb == "add" || *verb == "ci" || *verb == "x" ||
              *verb == "exec" || *verb == "dlx" || *verb == "global";
  }
  if ((name == "pip" || name == "pip3" || name == "pipx" || name == "uv") && verb.has_value())
    fetches = *verb == "install" || *verb == "run";
  // In python -m pip install x the first operand is "pip", not "install", so the words are looked
  // for at any position.
  if (name.starts_with("python") && command.has_arg("-m") &&
      (command.has_arg("pip") || command.has_arg("pipx")))
    fetches = command.has_arg("install");
  if (name == "gem" && verb == "install") fetches = true;
  if (name == "cargo" && verb == "install") fetches = true;
  if (name == "go" && (verb == "install" || verb == "get")) fetches = true;
  if (!fetches) return Installs::nothing;
  // Searches the command as written, because $pkgdir is set only when the recipe runs and has no
  // value to compare: --prefix "$pkgdir/usr" is enough.
  if (code_of_command.find("pkgdir") != std::string_view::npos) return Installs::fetches_for_pkgdir;
  return Installs::fetches;
}

bool names_dev_net(std::string_view word) {
  return word.find("/dev/tcp/") != std::string_view::npos || word.find("/dev/udp/") != std::string_view::npos;
}

// ---- The rules over one command ------------------------------------------------

// A command's words, read.
Command FileReader::make_command(TSNode node, std::string_view code,
                                 std::span<const TSNode> redirects) const {
  Command command;
  command.node = node;
  // By position: an old runtime names only the first of repeated fields.
  const TSNode name_node = ts_node_child_by_field_name(node, "name", 4);
  std::vector<TSNode> all(redirects.begin(), redirects.end());
  bool after_name = false;
  for (const TSNode child : children_of(node)) {
    const std::string_view child_type = type_of(child);
    // Words are counted as arguments only after the name. In X=1 curl the assignment in front is
    // thus left out, while redirections are taken on either side.
    if (!ts_node_is_null(name_node) && ts_node_eq(child, name_node)) {
      after_name = true;
      // The name's node usually wraps a single word; the word itself is what carries the type
      // needed below.
      const TSNode word = ts_node_named_child_count(child) > 0 ? ts_node_named_child(child, 0) : child;
      // Only a substitution that holds exactly one simple command is worked out. With a pipeline
      // inside, or output that printed() cannot tell, the name stays empty.
      if (type_of(word) == "command_substitution" && ts_node_named_child_count(word) == 1 &&
          type_of(ts_node_named_child(word, 0)) == "command") {
        // $(printf '\x63url'): a name printed to hide it.
        const Command inner = make_command(ts_node_named_child(word, 0), code, {});
        if (const std::optional<std::string> made = printed(inner)) {
          command.name = last_part(*made);
          command.name_hidden = true;
        }
        continue;
      }
      const Text text = text_of(word, code);
      if (text.value.has_value()) {
        command.name = last_part(*text.value);
        command.name_hidden = text.pieces;
      }
    } else if (child_type == "file_redirect" || child_type == "herestring_redirect") {
      all.push_back(child);
    } else if (after_name && child_type != "comment") {
      // An unknown argument is kept as an empty entry so that positions still match the command
      // line and arg_nodes.
      command.args.push_back(text_of(child, code).value);
      command.arg_nodes.push_back(child);
    }
  }
  command.spelled = command.name;
  // The program that a wrapper runs is the command: sudo curl, env X=1 sh.
  while (one_of(command.name, WRAPPERS) && !command.args.empty()) {
    // Each round peels one wrapper. sudo env X=1 curl first becomes env with "sudo" in wrappers;
    // then X=1 is skipped and curl is the name, with wrappers holding sudo and env, outermost
    // first.
    size_t skip = 0;
    while (skip < command.args.size() && command.args[skip].has_value() &&
           (command.args[skip]->starts_with("-") ||
            (command.name == "env" && command.args[skip]->find('=') != std::string::npos))) {
      // The user or group after the option would otherwise be taken for the command: in sudo -u
      // nobody sh x, two words are skipped and sh is found.
      const bool takes_value = (command.name == "sudo" || command.name == "doas") &&
                               (*command.args[skip] == "-u" || *command.args[skip] == "-g");
      skip += takes_value ? 2 : 1;
    }
    // With no command left, or one that is not known, the wrapper itself remains the name, so that
    // rules on sudo or pkexec still apply.
    if (skip >= command.args.size() || !command.args[skip].has_value()) break;
    command.wrappers.push_back(command.name);
    command.name = last_part(*command.args[skip]);
    // Removes the skipped options and the new name itself. For sudo -u nobody sh x that is 2 + 1
    // words, leaving x as the only argument; arg_nodes loses the same number.
    command.args.erase(command.args.begin(), command.args.begin() + static_cast<std::ptrdiff_t>(skip) + 1);
    command.arg_nodes.erase(command.arg_nodes.begin(),
                            command.arg_nodes.begin() +
                                static_cast<std::ptrdiff_t>(std::min(skip + 1, command.arg_nodes.size())));
  }
  for (const TSNode redirect : all) {
    const std::string_view type = type_of(redirect);
    if (type == "file_redirect") {
      const TSNode destination = ts_node_child_by_field_name(redirect, "destination", 11);
      if (ts_node_is_null(destination)) continue;
      // Tested on the text as written, since the host or port is often a variable and the target
      // then has no value.
      if (names_dev_net(source(destination, code))) command.redirect_to_dev_net = true;
      if (const Text target = text_of(destination, code); target.value.has_value()) {
        command.redirect_targets.push_back(*target.value);
      } else {
        // An unknown target is kept as written: the rules on paths look for HOME, pkgdir and
        // srcdir by name, so "$HOME/.bashrc" can still be recognized.
        command.redirect_targets.emplace_back(source(destination, code));
      }
    } else if (type == "heredoc_redirect") {
      command.here_document = true;
      for (const TSNode part : children_of(redirect)) {
        // The body is kept as written, without expanding its variables.
        if (type_of(part) == "heredoc_body") command.here_text = std::string(source(part, code));
      }
    } else if (type == "herestring_redirect") {
      const std::string_view text = source(redirect, code);
      if (text.find("$(") != std::string_view::npos || text.find('`') != std::string_view::npos)
        command.here_string_substitution = true;
    }
  }
  return command;
}

// Whether `node` holds, anywhere inside, a command that `test` holds for.
bool FileReader::holds_command(TSNode node, std::string_view code, bool (*test)(const Command&),
                               int depth) const {
  if (depth > 64) return false;
  // Reads the command without findings being recorded, so a caller can ask about the inside of a
  // word freely. The search goes on into substitutions and stops at the first match.
  if (type_of(node) == "command" && test(make_command(node, code, {}))) return true;
  for (const TSNode child : children_of(node)) {
    if (holds_command(child, code, test, depth + 1)) return true;
  }
  return false;
}

// The rules are independent of each other, so one command can yield several findings. It expects
// the variables to be collected already, and commands to arrive in the order of the file, as the
// rule on downloaded files depends on what came before.
void FileReader::command(TSNode node, const Context& context, std::span<const TSNode> redirects) {
  const std::string_view code = context.text;
  const Command command = make_command(node, code, redirects);
  const std::string_view whole = source(node, code);
  const bool install_time = at_install_time(context);
  const bool message = command.is_message();

  // 3: a watched word spelled to hide it.
  if (command.name_hidden && (one_of(command.name, WATCHED_WORDS) || one_of(command.spelled, WATCHED_WORDS)))
    found("hidden-word", node);

  // 1 and 2: code from a download, or decoded, run by eval, source or a
  // shell's -c, or through a process substitution or a here-string.
  if (is_evaluator(command) || runs_its_input(command) || one_of(command.name, SHELLS) ||
      one_of(command.name, INTERPRETERS) || command.name.starts_with("python")) {
    for (size_t i = 0; i < command.arg_nodes.size(); ++i) {
      const TSNode arg = command.arg_nodes[i];
      const std::string_view text = source(arg, code);
      // Without a substitution in the text no other command can be inside the word, which saves
      // reading its subtree twice.
      if (text.find("$(") == std::string_view::npos && text.find("<(") == std::string_view::npos &&
          text.find('`') == std::string_view::npos)
        continue;
      if (holds_command(arg, code, is_downloader)) found("fetched-code", node);
      if (holds_command(arg, code, is_decoder)) found("decoded-code", node);
    }
    if (command.here_string_substitution) {
      if (whole.find("curl") != std::string_view::npos || whole.find("wget") != std::string_view::npos)
        found("fetched-code", node);
    }
  }
  // Code inside a text: eval's, a shell's -c, a shell's here-document.
  if (context.nesting < NESTED_CODE_LIMIT) {
    // The file itself has nesting 0, so code is read down to nesting 4, and code found inside that
    // is not opened.
    Context inner = context;
    ++inner.nesting;
    const size_t line = line_offset_ + ts_node_start_point(node).row;
    if (command.name == "eval" && !command.args.empty()) {
      std::string text;
      for (const auto& arg : command.args) {
        // eval runs all its words joined by spaces, so with one of them unknown the text cannot be
        // known, and none of it is read.
        if (!arg.has_value()) {
          text.clear();
          break;
        }
        text.append(text.empty() ? "" : " ").append(*arg);
      }
      if (!text.empty()) read_nested(text, inner, line);
    }
    if ((one_of(command.name, SHELLS)) && command.has_arg("-c")) {
      for (size_t i = 0; i + 1 < command.args.size(); ++i) {
        if (command.args[i] == "-c" && command.args[i + 1].has_value())
          read_nested(*command.args[i + 1], inner, line);
      }
    }
    // The body begins on the line after the command, hence the extra line. A here-document for a
    // command such as cat is data and is not read as code.
    if (command.here_document && runs_its_input(command)) read_nested(command.here_text, inner, line + 1);
  }

  // A file downloaded, then made executable or run, in the same function.
  std::set<std::string>& downloaded = downloaded_[context.function];
  if (one_of(command.name, DOWNLOADERS)) {
    for (size_t i = 0; i + 1 < command.args.size(); ++i) {
      const std::optional<std::string>& option = command.args[i];
      // Besides the long options, takes a cluster of short ones that ends in o or O, so that the
      // next word belongs to it: -o, -qO, -fsSLo.
      const bool output =
          option.has_value() && (*option == "--output" || *option == "--output-document" ||
                                 (option->size() >= 2 && (*option)[0] == '-' && (*option)[1] != '-' &&
                                  (option->back() == 'o' || option->back() == 'O')));
      // Only the last part of the path is remembered. After curl -O the next word is the URL, and
      // its last part is the name curl saves the file under.
      if (output && command.args[i + 1].has_value()) downloaded.insert(last_part(*command.args[i + 1]));
    }
    // Output sent to a file by redirection counts like an output option.
    for (const std::string& target : command.redirect_targets) downloaded.insert(last_part(target));
  }
  if (!downloaded.empty()) {
    const auto names_downloaded = [&](const std::optional<std::string>& word) {
      // Comparing last parts lets ./run.sh match a download saved as run.sh. Empty and unknown
      // words are ruled out first, as an empty name stands for a command that could not be read.
      return word.has_value() && !word->empty() && downloaded.contains(last_part(*word));
    };
    const bool made_executable =
        command.name == "chmod" &&
        (command.has_arg_starting("+x") || command.has_arg_starting("a+x") ||
         command.has_arg_starting("u+x") || command.has_arg("755") || command.has_arg("0755"));
    if (made_executable && std::any_of(command.args.begin(), command.args.end(), names_downloaded))
      found("fetched-code", node);
    if (names_downloaded(command.name) ||
        (one_of(command.name, SHELLS) && names_downloaded(command.first_operand())))
      found("fetched-code", node);
  }

  // 4: another ecosystem's installer, at install time or into the system.
  const Installs installs = installer(command, whole);
  if (installs != Installs::nothing) {
    // cargo, gem and go install for the user or the system without being asked, so they need no
    // option to count as global.
    const bool global = command.has_arg("-g") || command.has_arg("--global") || command.name == "cargo" ||
                        command.name == "gem" || command.name == "go";
    // At install time any fetching installer is reported. Otherwise only one in package() or a
    // package_NAME() function, installing globally and not into $pkgdir; a local npm install in
    // build() is not.
    if (install_time || (context.function.starts_with("package") && installs == Installs::fetches && global))
      found("installer", node);
  }

  // 5: the network from an install script.
  if (kind_ == FileKind::install_script &&
      (one_of(command.name, DOWNLOADERS) || command.name == "nc" || command.name == "ncat" ||
       command.name == "netcat" || command.name == "socat" || command.redirect_to_dev_net))
    found("install-network", node);

  // 6: data sent out, or a hidden channel.
  {
    // Commands that are a channel by their nature, whatever their arguments. curl and wget need an
    // option that sends data or picks a proxy, tested below.
    bool out = command.name == "nc" || command.name == "ncat" || command.name == "netcat" ||
               command.name == "socat" || command.name == "torsocks" || command.wrapped_by("torsocks") ||
               command.wrapped_by("proxychains") || command.wrapped_by("proxychains4") ||
               command.redirect_to_dev_net;
    if (command.name == "curl") {
      for (const auto& arg : command.args) {
        if (!arg.has_value()) continue;
        if (*arg == "-d" || arg->starts_with("--data") || *arg == "-F" || arg->starts_with("--form") ||
            *arg == "-T" || *arg == "--upload-file" || arg->starts_with("--socks") ||
            arg->starts_with("--proxy"))
          out = true;
      }
    }
    if (command.name == "wget" &&
        (command.has_arg_starting("--post-") || command.has_arg_starting("--body-")))
      out = true;
    // The words of echo and the like are only shown. A message redirected to /dev/tcp/ has already
    // been counted above.
    if (!message) {
      for (const auto& arg : command.args) {
        if (arg.has_value() &&
            (arg->find(".onion") != std::string::npos || arg->starts_with("socks5") || names_dev_net(*arg)))
          out = true;
      }
    }
    if (out) found("data-out", node);
  }

  // 7 and 8: secrets read; writes that persist or reach outside the package.
  if (!message || !command.redirect_targets.empty()) {
    // Gathers each word in two forms. The value as read resolves the file's own variables, while
    // the text as written keeps names such as $HOME that have no known value. Duplicates do no
    // harm, as found() reports a rule once per line.
    std::vector<std::string> words;
    if (!message) {
      for (const auto& arg : command.args) {
        if (arg.has_value()) words.push_back(*arg);
      }
      for (const TSNode arg : command.arg_nodes) words.emplace_back(source(arg, code));
    }
    // Targets count for messages too: echo text >> ~/.bashrc writes there even though its words
    // are only a message.
    words.insert(words.end(), command.redirect_targets.begin(), command.redirect_targets.end());
    for (const std::string& word : words) {
      // Paths under these two directories belong to the build, so a file the package merely ships
      // under /etc is not taken for a change to the system.
      if (word.find("pkgdir") != std::string::npos || word.find("srcdir") != std::string::npos) continue;
      const bool home = word.starts_with("~") || word.find("HOME") != std::string::npos ||
                        word.starts_with("/home/") || word.starts_with("/root/");
      if (home && contains_any(word, SECRETS)) found("secrets", node);
      // The table of secrets is consulted only for words in a home, so the system's password files
      // need this test.
      if ((word.starts_with("/etc/shadow") || word.starts_with("/etc/gshadow"))) found("secrets", node);
      if (home && contains_any(word, HOME_PERSISTENCE)) found("persistence", node);
      if (contains_any(word, SYSTEM_PERSISTENCE) && !word.starts_with("$") && word.starts_with("/"))
        found("persistence", node);
    }
  }
  // crontab -l only lists the entries; other uses count as changing them.
  if (command.name == "crontab" && !command.has_arg("-l")) found("persistence", node);
  if (command.name == "systemctl" && command.has_arg("--user") &&
      (command.has_arg("enable") || command.has_arg("start")))
    found("persistence", node);

  // 9: root asked for inside a recipe's function.
  if (kind_ == FileKind::recipe &&
      (command.name == "sudo" || command.name == "doas" || command.name == "su" || command.name == "pkexec" ||
       command.name == "run0" || command.wrapped_by("sudo") || command.wrapped_by("doas") ||
       command.wrapped_by("pkexec") || command.wrapped_by("run0")))
    found("privilege", node);

  // 10: a known campaign's payload, in any word.
  if (!message) {
    for (const auto& arg : command.args) {
      if (!arg.has_value()) continue;
      for (const std::string_view payload : CAMPAIGN_PAYLOADS) {
        // Looked for inside the word, so a version or a path around the name does not prevent the
        // match.
        if (arg->find(payload) != std::string::npos) found("campaign", node);
      }
    }
  }

  // Notes: a download that is not run (but pkgver()'s look-up of the
  // latest version, piped to text tools); a setuid or setgid mode; a
  // service enabled by an install script.
  if (kind_ == FileKind::recipe && is_downloader(command)) {
    bool looked_up = false;
    if (context.function == "pkgver") {
      const TSNode parent = ts_node_parent(node);
      // Only a download that is itself a stage of a pipeline is taken for a look-up; one standing
      // alone in pkgver() is still noted.
      looked_up = !ts_node_is_null(parent) && type_of(parent) == "pipeline";
    }
    if (!looked_up) found("download", node);
  }
  if (command.name == "chmod" || command.name == "install") {
    for (const auto& arg : command.args) {
      if (!arg.has_value()) continue;
      std::string mode = *arg;
      // install accepts the mode joined to its option: -m4755 becomes 4755, which has four octal
      // digits and a leading 4, the setuid bit. A leading 2 is setgid and 6 is both, while 0755
      // has neither.
      if (mode.starts_with("-m")) mode = mode.substr(2);
      const bool octal = mode.size() == 4 &&
                         std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; }) &&
                         (mode[0] == '4' || mode[0] == '2' || mode[0] == '6');
      // The symbolic forms are looked for inside the word, so they are found among other changes
      // as well.
      if (octal || mode.find("u+s") != std::string::npos || mode.find("g+s") != std::string::npos)
        found("setuid", node);
    }
  }
  // With --user the command falls under persistence instead, so it is not noted here.
  if (kind_ == FileKind::install_script && command.name == "systemctl" && !command.has_arg("--user") &&
      (command.has_arg("enable") || command.has_arg("start") || command.has_arg("restart") ||
       command.has_arg("reenable")))
    found("service", node);
}

void FileReader::read_nested(const std::string& code, const Context& context, size_t line) {
  // Applies the file's size limit to inner code too, before it is copied and parsed.
  if (code.size() > FILE_LIMIT) return;
  nested_.push_back(code);  // the trees point into it while they are walked
  read_code(nested_.back(), context, line);
}

// A pipeline's stages: a download or a decoding fed to what runs its input.
void FileReader::pipeline(TSNode node, const Context& context) {
  std::vector<Command> stages;
  for (TSNode stage : children_of(node)) {
    if (type_of(stage) == "redirected_statement") {
      // Looks through a redirection on a stage, so that curl with 2>/dev/null still counts as
      // curl.
      const TSNode body = ts_node_child_by_field_name(stage, "body", 4);
      if (!ts_node_is_null(body)) stage = body;
    }
    // A stage that is not a simple command, such as a loop, is passed over, and the stages around
    // it are still compared.
    if (type_of(stage) == "command") stages.push_back(make_command(stage, context.text, {}));
  }
  // Both flags stay set for the rest of the pipeline, so a stage in between changes nothing: curl,
  // then tee, then sh is still a download being run.
  bool downloaded = false;
  bool decoded = false;
  for (const Command& stage : stages) {
    const bool runs =
        runs_its_input(stage) || stage.name == "eval" || stage.name == "source" || stage.name == "." ||
        (stage.name == "xargs" && one_of(last_part(stage.first_operand().value_or("")), SHELLS));
    if (runs && downloaded) found("fetched-code", node);
    if (runs && decoded) found("decoded-code", node);
    // Set only after the stage was tested, so a command is judged by what comes before it. curl,
    // then base64 -d, then sh sets both flags and gives two findings.
    if (is_downloader(stage)) downloaded = true;
    if (is_decoder(stage)) decoded = true;
  }
}

// The notes of the recipe's sources: odd hosts, plain transfers, SKIP.
void FileReader::sources(TSNode root, std::string_view code) {
  // Every assignment of source or source_ARCH and of the checksum arrays,
  // at the top level or in a package function.
  std::map<std::string, std::vector<std::pair<std::string, size_t>>> arrays;
  std::vector<TSNode> pending = {root};
  // The stack of pending nodes replaces recursion, so the depth of the tree costs no call stack;
  // the count of visited nodes bounds the work.
  size_t visited = 0;
  while (!pending.empty() && visited++ < 1'000'000) {
    const TSNode node = pending.back();
    pending.pop_back();
    if (type_of(node) == "variable_assignment") {
      const TSNode name = ts_node_child_by_field_name(node, "name", 4);
      const TSNode value = ts_node_child_by_field_name(node, "value", 5);
      if (!ts_node_is_null(name) && !ts_node_is_null(value) && type_of(value) == "array") {
        auto& entries = arrays[std::string(source(name, code))];
        entries.clear();
        for (const TSNode entry : children_of(value)) {
          if (type_of(entry) == "comment") continue;
          const Text text = text_of(entry, code);
          // An entry that cannot be resolved is kept as written instead of being dropped, because
          // checksums are matched to sources by position.
          entries.emplace_back(text.value.value_or(std::string(source(entry, code))),
                               ts_node_start_point(entry).row + 1);
        }
      }
    }
    for (const TSNode child : children_of(node)) pending.push_back(child);
  }
  for (const auto& [name, entries] : arrays) {
    if (name != "source" && !name.starts_with("source_")) continue;
    // What follows "source", 6 characters long: "_x86_64" for source_x86_64, and nothing for
    // source. Added to a checksum name it gives the array that belongs to it, such as
    // sha256sums_x86_64.
    const std::string suffix = name.substr(6);
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& [entry, line] = entries[i];
      const size_t separator = entry.find("::");
      // An entry may have the form NAME::URL, where the name is what the file is saved as; only
      // the part after the two colons is judged.
      const std::string url = separator == std::string::npos ? entry : entry.substr(separator + 2);
      const bool vcs = url.starts_with("git+") || url.starts_with("git://") || url.starts_with("svn") ||
                       url.starts_with("hg+") || url.starts_with("bzr+") || url.starts_with("fossil+");
      // Leaves out files that lie beside the recipe. What passes contains "://", so the search for
      // the scheme below finds it.
      if (!is_url(url) && !url.starts_with("git://")) continue;
      const size_t scheme = url.find("://");
      std::string host = url.substr(scheme + 3);
      // Cuts at the path, port, query or fragment: 0x0.st:8080/x gives 0x0.st.
      host = host.substr(0, host.find_first_of("/:?#"));
      const bool bare_ip = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
      });
      if (bare_ip || one_of(host, PASTE_HOSTS)) found_at("odd-host", line);
      if (!vcs && (url.starts_with("http://") || url.starts_with("ftp://"))) found_at("plain-transfer", line);
      // A repository has no fixed checksum to compare, and signature files are commonly listed
      // with SKIP, so neither is worth a note.
      if (vcs || url.ends_with(".sig") || url.ends_with(".asc") || url.ends_with(".sign")) continue;
      for (const std::string_view sums : {"sha256sums", "sha512sums", "b2sums", "sha1sums", "sha384sums",
                                          "sha224sums", "md5sums", "cksums"}) {
        const auto found_sums = arrays.find(std::string(sums) + suffix);
        // Entry i of the source array belongs to entry i of each checksum array. An array may be
        // shorter, so the index is tested first; one SKIP is enough, and the source is noted once.
        if (found_sums != arrays.end() && i < found_sums->second.size() &&
            found_sums->second[i].first == "SKIP") {
          found_at("unchecked", line);
          break;
        }
      }
    }
  }
}

bool is_install_script_name(std::string_view path) { return path.ends_with(".install"); }

bool looks_like_shell(const RecipeFile& file) {
  if (file.path.ends_with(".sh") || file.path.ends_with(".bash")) return true;
  // Without a newline, find() returns npos and the whole content is the first line.
  const std::string_view first = std::string_view(file.bytes).substr(0, file.bytes.find('\n'));
  // Looks for "sh" anywhere in the line, which takes in bash, zsh and dash, and also the form with
  // env.
  return first.starts_with("#!") && (first.find("sh") != std::string_view::npos);
}

bool is_program(const RecipeFile& file) {
  // The literal is in two parts because E is a hex digit: written as one, the escape would go on
  // into the letters of "ELF". A file also counts as a program by its executable mode alone.
  return file.bytes.starts_with(
             "\x7f"
             "ELF") ||
         file.executable;
}

}  // namespace

std::span<const FindingClass> finding_classes() { return CLASSES; }

// A rule that is not in the table gets the last entry, so that entry should stay a harmless one:
// it decides the level and wording of unknown rules.
const FindingClass& class_of(const Finding& finding) {
  for (const FindingClass& found : CLASSES) {
    if (found.rule == finding.rule) return found;
  }
  return CLASSES[std::size(CLASSES) - 1];
}

// PKGBUILD is read in a pass of its own, wherever it stands among the files, because its install=
// names have to be known before the rest can be sorted and classed.
std::vector<Finding> check_recipe(std::span<const RecipeFile> files) {
  std::vector<Finding> findings;
  std::vector<std::string> install_scripts;
  for (const RecipeFile& file : files) {
    if (file.path != "PKGBUILD") continue;
    FileReader reader(file, FileKind::recipe, findings);
    reader.read();
    // Copied out, as the reader and its list are gone at the end of the loop's round.
    install_scripts = reader.install_scripts();
  }
  std::vector<const RecipeFile*> rest;
  for (const RecipeFile& file : files) {
    if (file.path != "PKGBUILD") rest.push_back(&file);
  }
  const auto is_install_script = [&](const RecipeFile& file) {
    return is_install_script_name(file.path) ||
           std::find(install_scripts.begin(), install_scripts.end(), file.path) != install_scripts.end();
  };
  std::stable_sort(rest.begin(), rest.end(), [&](const RecipeFile* a, const RecipeFile* b) {
    // false sorts before true, so the negation puts install scripts first; within each group the
    // files go by path.
    return std::pair(!is_install_script(*a), a->path) < std::pair(!is_install_script(*b), b->path);
  });
  for (const RecipeFile* file : rest) {
    // Comes before the test for binary content, so an install script with a NUL byte is still read
    // and the NUL reported.
    if (is_install_script(*file)) {
      FileReader(*file, FileKind::install_script, findings).read();
      continue;
    }
    // As git tells a binary file: a NUL byte among the first 8,000.
    const bool binary = std::string_view(file->bytes).substr(0, 8000).find('\0') != std::string_view::npos;
    if (binary) {
      if (is_program(*file)) findings.push_back({file->path, 1, "program", ""});
      continue;
    }
    if (looks_like_shell(*file)) FileReader(*file, FileKind::helper, findings).read();
  }
  // A note on a line that is risky already says nothing more.
  std::set<std::pair<std::string, size_t>> risky_lines;
  for (const Finding& finding : findings) {
    // Collected in full before anything is removed, since a note may come earlier in the list than
    // the risky finding on its line.
    if (class_of(finding).level == FindingLevel::risky) risky_lines.emplace(finding.file, finding.line);
  }
  std::erase_if(findings, [&](const Finding& finding) {
    return class_of(finding).level == FindingLevel::note &&
           risky_lines.contains({finding.file, finding.line});
  });
  // Each file's findings in line order, the files as read.
  std::stable_sort(findings.begin(), findings.end(), [&](const Finding& a, const Finding& b) {
    if (a.file != b.file) return false;
    return a.line < b.line;
  });
  return findings;
}

std::vector<Finding> findings_added(const std::vector<Finding>& now, const std::vector<Finding>& before) {
  // The line number is left out of the key on purpose of comparison: a finding that only moved
  // down because lines were added above it is not new. The views point into `before`, which
  // outlives the set.
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> known;
  for (const Finding& finding : before) known.emplace(finding.file, finding.rule, finding.text);
  std::vector<Finding> added;
  for (const Finding& finding : now) {
    if (!known.contains({finding.file, finding.rule, finding.text})) added.push_back(finding);
  }
  return added;
}

bool has_risky(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& finding) { return class_of(finding).level == FindingLevel::risky; });
}

std::string finding_line(const std::string& name, const Finding& finding) {
  const FindingClass& found = class_of(finding);
  std::string shown = printable(finding.text);
  // Cut at 120 characters, not bytes: a character is never split.
  size_t characters = 0;
  for (size_t pos = 0; pos < shown.size();) {
    // Reached only when more text follows the 120th character, so a line of exactly 120 is left
    // whole. pos is then the first byte of the next character.
    if (characters == LINE_SHOWN) {
      shown.resize(pos);
      break;
    }
    (void)next_code_point(shown, pos);
    ++characters;
  }
  // The path comes from the recipe like the text does, so it goes through printable() too. A
  // result looks like "foo: risky: PKGBUILD:12: downloaded code run: " followed by the line and a
  // newline.
  return name + (found.level == FindingLevel::risky ? ": risky: " : ": note: ") + printable(finding.file) +
         ":" + std::to_string(finding.line) + ": " + std::string(found.what) + ": " + shown + "\n";
}

}  // namespace zek
