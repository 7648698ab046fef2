/*
 * Turns bash text into a Script: a flat list of commands with their arguments, the files they
 * write and marks for what data reaches them as code. Tree-sitter parses the text, then Reader
 * walks the tree as a small interpreter that runs nothing: expand() gives the texts a word can
 * have, command() works out what a command runs and prints, and a Flow carries that output into
 * the next pipe stage, redirection or substitution. Variables, functions, aliases and marked files
 * live in Reader and outlast each step, so the order of the walk matters: read() takes the top
 * level first, then the function bodies. Code held in strings is parsed again by read_nested() and
 * walked with the same state. A deadline and several depth and size limits bound the work.
 */
#include "scan/script.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>

#include "owned.h"
#include "scan/interpreter.h"
#include "scan/words.h"
#include "scan/wrappers.h"
#include "text.h"

// The grammar is a C library, so the declaration needs C linkage for the linker to find the
// symbol.
extern "C" const TSLanguage* tree_sitter_bash(void);

namespace zek::scan {

namespace {

using namespace std::literals;

// Compared with command.name, the last part of the path, so a shell is known by its name wherever
// it lies. A name here makes the command's input, its -c word or its first operand count as code.
constexpr std::array SHELLS = {"sh"sv,   "bash"sv, "zsh"sv, "dash"sv, "ksh"sv,
                               "mksh"sv, "fish"sv, "ash"sv, "yash"sv, "rbash"sv};
// Versioned names such as python3.12 need no entry: is_interpreter() also asks python_name().
constexpr std::array INTERPRETERS = {
    "python"sv, "python2"sv, "python3"sv, "perl"sv, "ruby"sv,  "node"sv,   "nodejs"sv,  "php"sv,      "lua"sv,
    "deno"sv,   "bun"sv,     "tclsh"sv,   "pypy"sv, "pypy3"sv, "luajit"sv, "Rscript"sv, "osascript"sv};
// A name here makes command() look for output options: the file they name is marked fetched, or
// else the standard output is.
constexpr std::array DOWNLOADERS = {"curl"sv, "wget"sv,  "aria2c"sv, "wget2"sv, "curlie"sv, "xh"sv,
                                    "http"sv, "https"sv, "lynx"sv,   "fetch"sv, "axel"sv};
// Programs whose output is their input, reshaped: what they carry passes on.
constexpr std::array PASS_THROUGH = {"cat"sv,   "tac"sv,     "tee"sv,   "tr"sv,   "sed"sv,   "head"sv,
                                     "tail"sv,  "cut"sv,     "dd"sv,    "sort"sv, "uniq"sv,  "fold"sv,
                                     "paste"sv, "awk"sv,     "gawk"sv,  "mawk"sv, "grep"sv,  "xargs"sv,
                                     "perl"sv,  "strings"sv, "iconv"sv, "col"sv,  "expand"sv};
// These set in_message. In command() that also keeps a message of unknown name from marking its
// output as unknown.
constexpr std::array MESSAGES = {"echo"sv,    "printf"sv, "msg"sv,   "msg2"sv,
                                 "warning"sv, "error"sv,  "plain"sv, "stat_busy"sv};
// Names a glob in a command name is matched against: the programs whose
// hiding matters.
constexpr std::array GLOB_TARGETS = {"curl"sv, "wget"sv, "aria2c"sv, "sh"sv,     "bash"sv,   "zsh"sv,
                                     "dash"sv, "nc"sv,   "ncat"sv,   "socat"sv,  "python"sv, "python3"sv,
                                     "perl"sv, "ruby"sv, "node"sv,   "base64"sv, "xxd"sv,    "sudo"sv,
                                     "eval"sv, "npm"sv,  "pip"sv};

// Takes "python" followed by nothing but digits and dots: python, python3 and python3.12 pass,
// python-config does not.
bool python_name(std::string_view name) {
  if (!name.starts_with("python")) return false;
  // The 6 is the length of "python". all_of over an empty rest is true, which is how the bare name
  // passes. The cast matters because isdigit is undefined for a negative char.
  return std::all_of(name.begin() + 6, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// ---- The parse ----------------------------------------------------------------------

using Parser = Owned<TSParser, ts_parser_delete>;
using Tree = Owned<TSTree, ts_tree_delete>;

#if TREE_SITTER_LANGUAGE_VERSION >= 15
// Reaches the parser as an untyped pointer, so it must live until the parse call returns; parse()
// keeps it on its stack.
struct Deadline {
  std::chrono::steady_clock::time_point end;
};
// The parser calls this now and then while it works; returning true stops the parse, and parse()
// then gives back an empty tree.
bool past_deadline(TSParseState* state) {
  return std::chrono::steady_clock::now() > static_cast<const Deadline*>(state->payload)->end;
}
struct Source {
  std::string_view text;
};
// Hands over the whole rest of the text in one piece from `byte` on, without copying. A length of
// zero is how the parser learns that the text has ended.
const char* read_source(void* payload, uint32_t byte, TSPoint, uint32_t* read) {
  const std::string_view text = static_cast<const Source*>(payload)->text;
  if (byte >= text.size()) {
    *read = 0;
    return "";
  }
  *read = static_cast<uint32_t>(text.size() - byte);
  return text.data() + byte;
}
#endif

// The tree of `text`, or nothing when it could not be had by `deadline`.
Tree parse(std::string_view text, std::chrono::steady_clock::time_point deadline) {
  // Each thread makes its parser once, on first use, and keeps it, since a parser cannot serve two
  // parses at the same time. If the library refuses the grammar, the null is kept as well, and
  // parse() on this thread returns nothing from then on.
  thread_local const Parser parser = [] {
    Parser made(ts_parser_new());
    if (made && !ts_parser_set_language(made.get(), tree_sitter_bash())) made.reset();
    return made;
  }();
  if (!parser) return nullptr;
  // A parse that was stopped leaves its state in the parser, which would go on from there at the
  // next call. The reset makes it start afresh on the new text.
  ts_parser_reset(parser.get());
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return nullptr;
#if TREE_SITTER_LANGUAGE_VERSION >= 15
  Deadline until{deadline};
  Source source{text};
  const TSInput input{&source, read_source, TSInputEncodingUTF8, nullptr};
  const TSParseOptions options{&until, past_deadline};
  return Tree(ts_parser_parse_with_options(parser.get(), nullptr, input, options));
#else
  // The older runtime's timeout now and then stops a parse long before it
  // is due: the deadline, not the runtime, says when time is up.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Worked out again for each attempt, so that the three together still end by the deadline
    // rather than each having the full time.
    const auto rest = deadline - std::chrono::steady_clock::now();
    if (rest <= std::chrono::steady_clock::duration::zero()) break;
    ts_parser_reset(parser.get());
    // A rest below one microsecond would round down to 0, which the library takes as no limit at
    // all; the added 1 keeps a limit in force.
    ts_parser_set_timeout_micros(
        parser.get(),
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(rest).count()) + 1);
    if (TSTree* tree =
            ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())))
      return Tree(tree);
  }
  return nullptr;
#endif
}

std::string_view type_of(TSNode node) { return ts_node_type(node); }

// The nodes point into their tree, so the tree must outlive the list. With `named` false the
// punctuation comes too, which expand() needs to put a quoted string together again. The cursor
// owns memory and has to be deleted by hand.
std::vector<TSNode> children_of(TSNode node, bool named = true) {
  std::vector<TSNode> children;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      if (!named || ts_node_is_named(child)) children.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return children;
}

// Gives a null node when the field is absent. Callers test it with ts_node_is_null before they ask
// for its type or text.
TSNode field(TSNode node, std::string_view name) {
  return ts_node_child_by_field_name(node, name.data(), static_cast<uint32_t>(name.size()));
}

// ---- Values ---------------------------------------------------------------------------

struct Value {
  // An array is held as one string, its elements joined by FIELD_SEPARATOR; expansion() and
  // split_fields() take it apart again.
  std::string text;
  // A set of bits (fetched, decoded, unknown) joined with |, so a value made from two others keeps
  // the marks of both.
  std::uint8_t carries = nothing;
  bool made = false;  // by an operation, printf or pieces: a word spelled to hide it
};

// A word as bash makes it: the texts it can be (an array's fields and the
// splits kept apart by FIELD_SEPARATOR), and how it was made.
struct Word {
  // Holds at least one text, if only an empty one: much of the code takes texts.front() without a
  // test. The first text is the likeliest, as assign() puts the newest value first.
  std::vector<std::string> texts{""};
  // False when some part can only be known by running it. The text then still holds a placeholder
  // such as ${name}, so that paths can be compared.
  bool known = true;
  bool pieces = false;  // quoted pieces, escapes, an operation or a made value
  bool split = false;   // an unquoted expansion split at a changed IFS
  // Set for a bare word that has glob characters and no backslash. In a command name it makes
  // command() try GLOB_TARGETS.
  bool glob_literal = false;
  std::uint8_t carries = nothing;
};

// What a substitution prints when it cannot be known: a text that holds
// it is not read as code.
constexpr std::string_view UNKNOWN_OUTPUT = "$(\x1e)";
// Possible values multiply when words are joined: three parts of six values each would make 216
// texts. assign() and concatenated() stop at this number, keeping the first ones.
constexpr size_t ALTERNATIVES = 6;
// read_nested() enters code while the nesting is below this, so code within code is read four
// levels deep and no further.
constexpr int NESTED_CODE_LIMIT = 4;
// Guards the stack, since walk() calls itself for each level of the tree. A node past the limit is
// put down as unreadable instead of being dropped without a trace.
constexpr int TREE_DEPTH_LIMIT = 300;
constexpr int CALL_DEPTH_LIMIT = 6;

// What a call of a function amounts to, found by walking its body once. Take get() { curl -s "$@";
// }: runs_args is true and prefix is {curl, -s}, so `get URL` is then read as `curl -s URL`.
struct Summary {
  bool runs_args = false;
  std::vector<std::string> prefix;  // the words before "$@"
  std::uint8_t output = nothing;
  // Stays false while the body is still being walked or the calls go too deep; summary() then
  // hands out the defaults, as if the function did nothing.
  bool done = false;
};

// What one command hands to the next: the marks on the data and, where it can be worked out, the
// data itself. The marks count even when the text is not known.
struct Flow {
  std::uint8_t carries = nothing;
  std::string text;  // the text it carries, when known (a here-document, an echo)
  bool has_text = false;
};

// The surroundings of a node. A construct that changes them makes its own copy, so a change
// reaches what lies inside and ends with it; lasting state belongs in Reader.
struct Context {
  // Empty at the top level. Otherwise it is the key under which locals_ and declared_local_ keep
  // this function's variables.
  std::string function;
  Flow input;
  // False while summary() walks a body. Commands are still pushed then; it is summary() that
  // removes them.
  bool emit = true;
  int nesting = 0;
  bool fixed_line = false;  // code inside a word: its commands are the outer line's
  size_t line = 0;
  // The text the current tree was parsed from. Node positions are byte offsets into it, so a node
  // paired with the text of another tree would yield the wrong words. function_code_ exists to
  // keep that pairing for functions.
  std::string_view code;
  int calls = 0;
};

// Good for one read(): its tables fill up during the walk, and the finished Script is moved out at
// the end.
class Reader {
 public:
  Reader(FileKind kind, std::chrono::steady_clock::time_point deadline) : kind_(kind), deadline_(deadline) {}

  Script read(std::string_view text);

 private:
  // Values.
  std::vector<Value> lookup(const std::string& name, const Context& context, int depth = 0) const;
  void assign(const std::string& name, std::vector<Value> values, const Context& context, bool append,
              bool local);
  std::string ifs(const Context& context) const;

  // Words.
  Word expand(TSNode node, const Context& context, bool quoted, int depth = 0);
  Word expansion(TSNode node, const Context& context, bool quoted, int depth);
  std::vector<std::string> fields_of(const Word& word, bool brace) const;

  // Statements.
  Flow walk(TSNode node, const Context& context, int depth);
  Flow statements(TSNode node, const Context& context, int depth);
  Flow pipeline(TSNode node, const Context& context, int depth);
  Flow command(TSNode node, std::span<const TSNode> outer_redirects, const Context& context, int depth);
  void assignment(TSNode node, const Context& context, bool local, bool nameref);
  void declaration(TSNode node, const Context& context);
  void for_loop(TSNode node, const Context& context, int depth);
  void read_nested(const std::string& code, const Context& context, size_t line, const Flow& input);
  void function_definition(TSNode node, const Context& context);
  const Summary& summary(const std::string& function, const Context& context);
  void walk_words(TSNode node, const Context& context, int depth, const Flow& output);

  std::string_view text_of(TSNode node, const Context& context) const {
    return context.code.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node));
  }
  // Rows count from 0 in tree-sitter, lines from 1 here. Code in a string has rows of its own that
  // mean nothing in the file, so fixed_line answers with the line of the outer command.
  size_t line_of(TSNode node, const Context& context) const {
    return context.fixed_line ? context.line : ts_node_start_point(node).row + 1;
  }
  // The clock is read on one call in 64 to keep the test cheap. Once the time is up the flag stays
  // set, and the walk winds down instead of starting on new nodes.
  bool past_deadline() {
    if (++ticks_ % 64 != 0) return out_of_time_;
    if (std::chrono::steady_clock::now() > deadline_) out_of_time_ = true;
    return out_of_time_;
  }
  std::uint8_t file_carries(const std::string& path) const;
  void wrote(const std::string& path, std::uint8_t carries);

  const FileKind kind_;
  const std::chrono::steady_clock::time_point deadline_;
  Script script_;
  // For each name the values it may hold, the newest first.
  std::map<std::string, std::vector<Value>> globals_;
  std::map<std::string, std::map<std::string, std::vector<Value>>> locals_;  // per function
  // Names declared local, with or without a value. A bare `local x` must hide a global x although
  // locals_ has no entry for it.
  std::map<std::string, std::set<std::string>> declared_local_;
  std::map<std::string, std::string> namerefs_;
  std::map<std::string, std::string> aliases_;
  // The nodes stay usable because their trees do: the main one lives in read() until it returns,
  // the nested ones in trees_.
  std::map<std::string, TSNode> functions_;
  std::map<std::string, std::string_view> function_code_;
  std::map<std::string, Summary> summaries_;
  // Functions whose summary is under way. This is what ends the walk of a function that calls
  // itself.
  std::set<std::string> summarizing_;
  // The marks of what was written to each path. Bits are only added, so a file once written by a
  // download stays marked for the whole walk.
  std::map<std::string, std::uint8_t> files_;
  // For each source array the line of each element, in step with the elements, so that read() can
  // give a source its own line.
  std::map<std::string, std::vector<size_t>> source_lines_;
  std::set<std::string> program_folders_;  // folders the recipe installs or links programs into
  std::vector<std::pair<std::string, size_t>> path_folders_;  // PATH's first folder, where set
  std::set<std::string> own_files_;                           // the recipe's own files: its sources by name
  // A deque, because adding at its end does not move the strings already there. Contexts and
  // function_code_ hold views into them, which would dangle if a growing vector moved them.
  std::deque<std::string> nested_;
  std::deque<Tree> trees_;
  size_t ticks_ = 0;
  bool out_of_time_ = false;
};

// ---- Values ------------------------------------------------------------------------------

std::vector<Value> Reader::lookup(const std::string& name, const Context& context, int depth) const {
  // Ends a ring of namerefs, such as a naming b and b naming a.
  if (depth > 8) return {};
  if (const auto ref = namerefs_.find(name); ref != namerefs_.end())
    return lookup(ref->second, context, depth + 1);
  // A name declared local is answered from the function's own table alone. With no value there the
  // answer is empty, not the global of the same name, just as the local hides it in bash.
  if (const auto declared = declared_local_.find(context.function);
      declared != declared_local_.end() && declared->second.contains(name)) {
    const auto locals = locals_.find(context.function);
    if (locals == locals_.end()) return {};
    if (const auto found = locals->second.find(name); found != locals->second.end()) return found->second;
    return {};
  }
  if (const auto found = globals_.find(name); found != globals_.end()) return found->second;
  // What bash itself sets, as a recipe would use it to find a shell.
  if (name == "BASH") return {{"/bin/bash"}};
  if (name == "SHELL") return {{"/bin/sh"}};
  return {};
}

// Without `append`, the new values go before the old ones rather than replacing them, since the
// walk takes both arms of an if and cannot tell which one ran. After x=a and then x=b the name
// holds {b, a}, and front() is b.
void Reader::assign(const std::string& name, std::vector<Value> values, const Context& context, bool append,
                    bool local) {
  if (local && !context.function.empty()) declared_local_[context.function].insert(name);
  // Also true for a later plain assignment: after `local x`, x=1 in the same function must go to
  // the local and leave the global alone.
  const bool is_local = !context.function.empty() && declared_local_[context.function].contains(name);
  std::vector<Value>& slot = is_local ? locals_[context.function][name] : globals_[name];
  if (append) {
    std::vector<Value> joined;
    // Each old value is joined with each added one: {a, b} += c gives {ac, bc}. An unset name
    // counts as one empty value; otherwise the loop would not run and the added text would be
    // lost.
    for (const Value& before : slot.empty() ? std::vector<Value>{{}} : slot) {
      for (const Value& added : values) {
        joined.push_back({before.text + added.text, static_cast<std::uint8_t>(before.carries | added.carries),
                          before.made || added.made});
      }
    }
    values = std::move(joined);
  } else {
    // A name set in several places may hold any of its values: the newest first.
    for (const Value& old : slot) {
      if (values.size() >= ALTERNATIVES) break;
      if (std::none_of(values.begin(), values.end(), [&](const Value& v) { return v.text == old.text; }))
        values.push_back(old);
    }
  }
  if (values.size() > ALTERNATIVES) values.resize(ALTERNATIVES);
  // Bounds the memory a text can take when a loop or a chain of += makes it grow.
  for (Value& value : values) {
    if (value.text.size() > 4096) value.text.resize(4096);
  }
  slot = std::move(values);
}

// An IFS that was never set gives bash's default of space, tab and newline. One set to nothing
// gives an empty string, and then nothing is split.
std::string Reader::ifs(const Context& context) const {
  const std::vector<Value> values = lookup("IFS", context);
  return values.empty() ? " \t\n" : values.front().text;
}

// ---- Words --------------------------------------------------------------------------------

Word concatenated(const Word& a, const Word& b) {
  // Each text of `a` with each of `b`, in order: {a, b} and {x, y} give ax, ay, bx, by. The first
  // result joins the two first texts, so front() keeps its meaning. The whole is known only if
  // both halves are, while the other flags pass on from either.
  Word word;
  word.texts.clear();
  for (const std::string& x : a.texts) {
    for (const std::string& y : b.texts) {
      if (word.texts.size() < ALTERNATIVES) word.texts.push_back(x + y);
    }
  }
  word.known = a.known && b.known;
  word.pieces = a.pieces || b.pieces;
  word.split = a.split || b.split;
  word.glob_literal = a.glob_literal || b.glob_literal;
  word.carries = a.carries | b.carries;
  return word;
}

Word literal(std::string text) {
  Word word;
  word.texts = {std::move(text)};
  return word;
}

// Takes the variable's possible values one by one through three steps: pick the element, apply the
// operation, split at IFS. Each of them gives one text of the word.
Word Reader::expansion(TSNode node, const Context& context, bool quoted, int depth) {
  const std::string_view raw = text_of(node, context);
  std::optional<ParameterExpansion> parsed;
  if (type_of(node) == "simple_expansion") {
    ParameterExpansion simple;
    simple.name = std::string(raw.substr(1));
    parsed = simple;
  } else {
    parsed = parameter_expansion(raw);
  }
  Word word;
  if (!parsed.has_value()) {
    // An expansion that cannot be parsed still gives a text, so that the word keeps its place
    // among the arguments.
    word.known = false;
    word.texts = {"${?}"};
    return word;
  }
  std::vector<Value> values = lookup(parsed->name, context);
  // The default forms hand a set variable on unchanged, so they do not count. Other operations,
  // such as a cut or a replacement, can build a name that is not written anywhere, and `pieces`
  // records that.
  const bool operation =
      parsed->indirect || (!parsed->operation.empty() && parsed->operation != ":-" &&
                           parsed->operation != "-" && parsed->operation != ":=" && parsed->operation != "=");
  // ${!x} asks for the variable that x names. Each possible value of x is looked up as a name, and
  // the values found are pooled.
  if (parsed->indirect) {
    std::vector<Value> targets;
    for (const Value& value : values) {
      for (Value& target : lookup(value.text, context, 1)) targets.push_back(target);
    }
    values = std::move(targets);
  }
  if (values.empty() && (parsed->operation == ":-" || parsed->operation == "-" || parsed->operation == ":=" ||
                         parsed->operation == "=")) {
    // The default's own words: tree-sitter gives them as children.
    Word fallback = literal("");
    bool any = false;
    for (const TSNode child : children_of(node)) {
      const std::string_view type = type_of(child);
      if (type == "variable_name" || type == "special_variable_name") continue;
      fallback = concatenated(fallback, expand(child, context, true, depth + 1));
      any = true;
    }
    // Returned only if there was a default word to read; otherwise the name falls through to the
    // unknown placeholder below.
    if (any) return fallback;
  }
  // The placeholder keeps the name, so "$srcdir/x" and ${srcdir}/x both become ${srcdir}/x and
  // compare as one path.
  if (values.empty()) {
    word.known = false;
    word.texts = {"${" + parsed->name + "}"};
    return word;
  }
  word.texts.clear();
  for (const Value& value : values) {
    std::string text = value.text;
    // An index past the end gives an empty text, as bash does for an unset element.
    if (parsed->element.has_value()) {
      const std::vector<std::string> fields = split_fields(text, "");
      text = *parsed->element < fields.size() ? fields[*parsed->element] : "";
    } else if (!parsed->all_fields && text.find(FIELD_SEPARATOR) != std::string::npos) {
      text = text.substr(0, text.find(FIELD_SEPARATOR));  // $array is its first element
    }
    // An operation that cannot be worked out makes the word unknown, but the other possible values
    // are still tried.
    const std::optional<std::string> applied = apply_operation(*parsed, text);
    if (!applied.has_value()) {
      word.known = false;
      word.texts.push_back("${" + parsed->name + "}");
      continue;
    }
    std::string made = *applied;
    if (!quoted) {
      // Unquoted: split at IFS.
      const std::string separators = ifs(context);
      bool changed = false;
      for (char& c : made) {
        if (separators.find(c) != std::string::npos) {
          c = FIELD_SEPARATOR;
          changed = true;
        }
      }
      // With IFS=, and x='curl,-s', an unquoted $x turns into the two fields curl and -s.
      // Splitting at the default blanks is everyday use; splitting at something else is marked,
      // and command() then counts a name made this way as hidden.
      if (changed && separators != " \t\n") word.split = true;
    }
    word.texts.push_back(made);
    word.carries |= value.carries;
    word.pieces = word.pieces || value.made;
  }
  if (word.texts.empty()) word.texts = {""};
  word.pieces = word.pieces || operation;
  return word;
}

// Each kind of node has its own case. Kinds not listed come back as their source text with `known`
// false, so that later steps do not take them for a real value.
Word Reader::expand(TSNode node, const Context& context, bool quoted, int depth) {
  // Out of depth or time, the word is empty and unknown. No line is noted here; read() looks at
  // the time flag once at the end.
  if (depth > 24 || past_deadline()) {
    Word word;
    word.known = false;
    return word;
  }
  const std::string_view type = type_of(node);
  const std::string_view raw = text_of(node, context);
  if (type == "word" || type == "number") {
    Word word = literal(unescaped(raw));
    word.pieces = raw.find('\\') != std::string_view::npos;
    word.glob_literal = has_glob(raw) && raw.find('\\') == std::string_view::npos;
    return word;
  }
  if (type == "raw_string") {
    Word word = literal(std::string(raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0)));
    word.pieces = true;
    return word;
  }
  if (type == "ansi_c_string") {
    const std::string_view body = raw.substr(2, raw.size() >= 3 ? raw.size() - 3 : 0);
    Word word = literal(ansi_c(body));
    word.pieces = true;
    return word;
  }
  if (type == "simple_expansion" || type == "expansion") {
    // The arguments of a function are not known inside it. summary() compares command.path with
    // this very placeholder to see that a function runs its arguments, so the two spellings must
    // stay alike.
    if (raw == "$@" || raw == "${@}" || raw == "$*" || raw == "${*}") {
      Word word;
      word.known = false;
      word.texts = {"${@}"};
      return word;
    }
    return expansion(node, context, quoted, depth);
  }
  if (type == "command_substitution" || type == "process_substitution") {
    // A substitution reads the standard input of the command it stands in.
    Context inner = context;
    // Commands inside are reported at the line of the command they stand in.
    inner.fixed_line = true;
    inner.line = line_of(node, context);
    Flow output;
    for (const TSNode child : children_of(node))
      output = [&] {
        Flow flow = walk(child, inner, depth + 1);
        flow.carries |= output.carries;
        return flow;
      }();
    Word word;
    word.known = output.has_text;
    // Bash drops the newlines at the end of a substitution's output, hence the trim. When the
    // output is not known, UNKNOWN_OUTPUT goes in, and the \x1e in it makes read_nested() turn the
    // text away.
    word.texts = {output.has_text ? std::string(trim_end(output.text)) : std::string(UNKNOWN_OUTPUT)};
    // The command is given a path here, not the output, so the text is a path while `carries`
    // still tells what reading it would yield.
    if (type == "process_substitution") word.texts = {"/dev/fd/63"};
    word.carries = output.carries;
    word.pieces = output.has_text;
    if (!quoted && output.has_text) {
      const std::string separators = ifs(context);
      for (char& c : word.texts.front()) {
        if (separators.find(c) != std::string::npos) c = FIELD_SEPARATOR;
      }
    }
    return word;
  }
  if (type == "string" || type == "concatenation" || type == "command_name" || type == "translated_string") {
    Word word = literal("");
    int parts = 0;
    const bool in_quotes = quoted || type == "string" || type == "translated_string";
    // Asks for the unnamed tokens too: characters the grammar does not name are still part of the
    // text, and only the quotes themselves are left out.
    for (const TSNode child : children_of(node, false)) {
      const std::string_view child_type = type_of(child);
      if (child_type == "\"" || child_type == "$\"") continue;
      if (child_type == "string_content") {
        word = concatenated(word, literal(unescaped_in_quotes(text_of(child, context))));
        ++parts;
        continue;
      }
      if (!ts_node_is_named(child)) {
        word = concatenated(word, literal(std::string(text_of(child, context))));
        continue;
      }
      Word part = expand(child, context, in_quotes, depth + 1);
      // A * or ? inside quotes stands for itself, so it must not be matched against program names.
      if (child_type == "word" && in_quotes) part.glob_literal = false;
      word = concatenated(word, part);
      ++parts;
    }
    // Joining two or more parts is a way to spell a name: cu"r"l has three parts, reads as curl
    // and is marked. The unnamed tokens are not counted.
    if (type == "concatenation" && parts >= 2) word.pieces = true;
    return word;
  }
  // Left as written, because braces combine with the text on both sides; fields_of() expands them
  // once the whole word is together.
  if (type == "brace_expression") return literal(std::string(raw));
  if (type == "arithmetic_expansion") {
    Word word;
    word.known = false;
    word.texts = {"0"};
    return word;
  }
  Word word;
  word.known = false;
  word.texts = {std::string(raw)};
  return word;
}

// Reads only the first text of the word; command() tries the others one at a time through
// other_values. With `brace`, a field such as a{b,c} becomes ab and ac. An empty text gives no
// field at all.
std::vector<std::string> Reader::fields_of(const Word& word, bool brace) const {
  std::vector<std::string> fields;
  for (const std::string& field : split_fields(word.texts.front(), "")) {
    if (brace) {
      for (std::string& expanded : brace_expanded(field)) fields.push_back(std::move(expanded));
    } else {
      fields.push_back(field);
    }
  }
  if (fields.empty() && !word.texts.front().empty()) fields.push_back(word.texts.front());
  return fields;
}

// ---- Files -------------------------------------------------------------------------------

// A path as compared: "$srcdir/x", $srcdir/x and ${srcdir}/x are one file;
// a relative name is its last part.
std::string path_key(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// Matches widely, since the walk does not follow changes of folder: the same path, a path below a
// written folder, the same last part, or the folder's name in the middle. After a clone into tool,
// ${srcdir}/tool/run.sh is marked because it contains /tool/. Several matches add up their bits.
std::uint8_t Reader::file_carries(const std::string& raw) const {
  const std::string path = path_key(raw);
  if (path.empty()) return nothing;
  std::uint8_t carries = nothing;
  const std::string last = last_part(path);
  for (const auto& [written, what] : files_) {
    if (written == path || (path.starts_with(written) && path[written.size()] == '/') ||
        last_part(written) == last || path.find("/" + last_part(written) + "/") != std::string::npos)
      carries |= what;
  }
  return carries;
}

void Reader::wrote(const std::string& path, std::uint8_t carries) {
  // The standard output and the devices keep nothing that a later command could read back as a
  // file.
  if (path.empty() || path == "-" || path.starts_with("/dev/")) return;
  if (carries == nothing) return;
  if (files_.size() < 256) files_[path_key(path)] |= carries;
}

// ---- Statements ---------------------------------------------------------------------------

Flow Reader::walk(TSNode node, const Context& context, int depth) {
  // The line goes into `unreadable`, so a script that was not read to its end can be told from one
  // with nothing in it.
  if (depth > TREE_DEPTH_LIMIT || past_deadline()) {
    script_.unreadable.push_back(line_of(node, context));
    return {};
  }
  const std::string_view type = type_of(node);
  if (type == "comment" || type == "heredoc_body") return {};
  // Only notes the definition. The body is walked when a call asks for its summary, and, for a
  // function of the main file's top level, once more by read().
  if (type == "function_definition") {
    function_definition(node, context);
    return {};
  }
  if (type == "pipeline") return pipeline(node, context, depth);
  if (type == "command") return command(node, {}, context, depth);
  if (type == "redirected_statement") {
    const TSNode body = field(node, "body");
    std::vector<TSNode> redirects;
    for (const TSNode child : children_of(node)) {
      if (!ts_node_is_null(body) && ts_node_eq(child, body)) continue;
      redirects.push_back(child);
    }
    if (!ts_node_is_null(body) && type_of(body) == "command")
      return command(body, redirects, context, depth + 1);
    if (!ts_node_is_null(body) && type_of(body) == "list") {
      // The parser hangs `a || b > f` 's redirection on the list: bash gives it to b.
      std::vector<TSNode> parts = children_of(body);
      // Opens nested lists only at the end, since the last command is the one that takes the
      // redirection. For `a || b > f` the parts are a and b; a is walked plainly and b gets `> f`.
      while (!parts.empty() && type_of(parts.back()) == "list") {
        const TSNode last = parts.back();
        parts.pop_back();
        for (const TSNode inner : children_of(last)) parts.push_back(inner);
      }
      Flow output;
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 == parts.size() && type_of(parts[i]) == "command") {
          output = command(parts[i], redirects, context, depth + 1);
        } else {
          output = walk(parts[i], context, depth + 1);
        }
      }
      return output;
    }
    // A group or loop with redirections: its input from them.
    Context inner = context;
    // The redirections are gone through twice: first those that feed the body, as its commands
    // need their input, and after the walk those that write, as only then is it known what the
    // body printed.
    Flow output;
    for (const TSNode redirect : redirects) {
      if (type_of(redirect) == "heredoc_redirect") {
        for (const TSNode part : children_of(redirect)) {
          if (type_of(part) == "heredoc_body")
            inner.input = {nothing, std::string(text_of(part, context)), true};
        }
      }
      if (type_of(redirect) == "file_redirect") {
        const TSNode destination = field(redirect, "destination");
        if (!ts_node_is_null(destination)) {
          const Word word = expand(destination, context, true, 0);
          const std::string_view op = text_of(redirect, context);
          if (op.starts_with("<")) inner.input.carries |= word.carries | file_carries(word.texts.front());
        }
      }
    }
    if (!ts_node_is_null(body)) output = walk(body, inner, depth + 1);
    for (const TSNode redirect : redirects) {
      if (type_of(redirect) != "file_redirect") continue;
      const TSNode destination = field(redirect, "destination");
      if (ts_node_is_null(destination)) continue;
      const std::string_view op = text_of(redirect, context);
      // The text may start with a stream number or an &, as in 2> or &>, so an arrow within the
      // first three characters counts. When there is none, find() gives npos, which is not below
      // 3.
      if (op.starts_with(">") || op.find('>') < 3)
        wrote(expand(destination, context, true, 0).texts.front(), output.carries);
    }
    return output;
  }
  if (type == "variable_assignment") {
    assignment(node, context, false, false);
    return {};
  }
  if (type == "declaration_command") {
    declaration(node, context);
    return {};
  }
  if (type == "for_statement") {
    for_loop(node, context, depth);
    return {};
  }
  // No condition is evaluated: the tests, both arms of an if, every case and the body of a loop
  // are walked in the order they are written, with one shared state.
  if (type == "compound_statement" || type == "subshell" || type == "program" || type == "list" ||
      type == "if_statement" || type == "while_statement" || type == "case_statement" ||
      type == "elif_clause" || type == "else_clause" || type == "case_item" || type == "do_group" ||
      type == "negated_command") {
    return statements(node, context, depth);
  }
  // Anything else may hold commands in its words (a test, an arithmetic).
  Flow output;
  for (const TSNode child : children_of(node)) {
    const Flow flow = walk(child, context, depth + 1);
    output.carries |= flow.carries;
  }
  return output;
}

// Joins what the statements print: { echo a; echo b; } gives "a\nb\n". has_text means that at
// least one of them had a known text, not that all did.
Flow Reader::statements(TSNode node, const Context& context, int depth) {
  Flow output;
  for (const TSNode child : children_of(node)) {
    const Flow flow = walk(child, context, depth + 1);
    output.carries |= flow.carries;
    if (flow.has_text) {
      output.text += flow.text;
      output.has_text = true;
    }
  }
  return output;
}

// The flow of each stage is the input of the next. For `curl u | base64 -d | sh`, curl gives
// fetched, base64 adds decoded, and sh has both in `runs`.
Flow Reader::pipeline(TSNode node, const Context& context, int depth) {
  Flow flow = context.input;
  const std::vector<TSNode> stages = children_of(node);
  for (size_t i = 0; i < stages.size(); ++i) {
    Context stage = context;
    stage.input = i == 0 ? context.input : flow;
    // One stage can record many commands, from its substitutions or nested code. All of those
    // added since this point belong to the pipeline.
    const size_t before = script_.commands.size();
    flow = walk(stages[i], stage, depth + 1);
    for (size_t c = before; c < script_.commands.size(); ++c) script_.commands[c].in_pipeline = true;
  }
  return flow;
}

void Reader::function_definition(TSNode node, const Context& context) {
  const TSNode name = field(node, "name");
  if (ts_node_is_null(name)) return;
  const std::string function(text_of(name, context));
  // A later definition of the same name replaces the earlier one, as in bash. The text is stored
  // with it, since the node alone does not know which code it came from.
  functions_[function] = node;
  function_code_[function] = context.code;
  // Keeps the text only of functions written in the file itself, not of those found in nested code
  // or during a summary.
  if (context.nesting == 0 && context.emit)
    script_.function_text[function] = std::string(text_of(node, context));
}

// Walks the body once and keeps the answer. The commands met on the way are thrown away, but the
// variables, aliases and file marks the body sets remain. The references returned stay valid
// because a map does not move its entries.
const Summary& Reader::summary(const std::string& function, const Context& context) {
  Summary& kept = summaries_[function];
  // Besides a finished summary, this returns an unfinished one for a function already being
  // summarised, and for calls too deep: both would otherwise recurse without a useful end.
  if (kept.done || summarizing_.contains(function) || context.calls > CALL_DEPTH_LIMIT) return kept;
  summarizing_.insert(function);
  Context inner = context;
  inner.function = function;
  inner.emit = false;
  inner.input = {};
  inner.code = function_code_[function];
  inner.calls = context.calls + 1;
  const size_t before = script_.commands.size();
  const TSNode body = field(functions_[function], "body");
  Summary made;
  if (!ts_node_is_null(body)) {
    // Run quietly: what it prints, and whether it runs its arguments.
    Reader* self = this;
    made.output = self->walk(body, inner, 0).carries;
    for (size_t i = before; i < script_.commands.size(); ++i) {
      const Command& command = script_.commands[i];
      // Looks at the words as written, since the expanded text of "$@" is only a placeholder. The
      // first command that passes the arguments on decides the prefix.
      const auto at = std::find(command.raw_args.begin(), command.raw_args.end(), "\"$@\"");
      const auto bare = std::find(command.raw_args.begin(), command.raw_args.end(), "$@");
      if ((at != command.raw_args.end() || bare != command.raw_args.end()) && !made.runs_args) {
        made.runs_args = true;
        made.prefix.clear();
        if (!command.path.empty() && command.path != "${@}") made.prefix.push_back(command.path);
        // The number of words before "$@". For curl -s "$@" it is 1, so the prefix is curl and
        // then -s.
        const size_t stop =
            static_cast<size_t>((at != command.raw_args.end() ? at : bare) - command.raw_args.begin());
        for (size_t a = 0; a < stop && a < command.args.size(); ++a)
          made.prefix.push_back(command.args[a].value_or(""));
      }
      // Here the arguments themselves are the command, as in a body of "$@" alone. Nothing goes
      // before them, so the prefix is emptied.
      if (command.path == "${@}") {
        made.runs_args = true;
        made.prefix.clear();
      }
    }
  }
  // Cuts the list back to its length before the walk, so that calling a function does not report
  // its commands at the point of the call.
  script_.commands.resize(before);
  made.done = true;
  summarizing_.erase(function);
  summaries_[function] = made;
  return summaries_[function];
}

void Reader::assignment(TSNode node, const Context& context, bool local, bool nameref) {
  const TSNode name_node = field(node, "name");
  if (ts_node_is_null(name_node)) return;
  std::string name(text_of(name_node, context));
  bool element = false;
  // For a[1]=x the name is that of the array. The index is not followed.
  if (type_of(name_node) == "subscript") {
    const TSNode base = field(name_node, "name");
    if (!ts_node_is_null(base)) name = std::string(text_of(base, context));
    element = true;
  }
  const bool append = text_of(node, context).substr(name.size()).starts_with("+=") ||
                      (element && text_of(node, context).find("+=") != std::string_view::npos);
  const TSNode value_node = field(node, "value");
  std::vector<Value> values;
  // `x=` sets an empty value, which is not the same as leaving x unset: lookup() then finds it and
  // no placeholder is made.
  if (ts_node_is_null(value_node)) {
    values.push_back({});
  } else if (type_of(value_node) == "array") {
    Value value;
    for (const TSNode entry : children_of(value_node)) {
      if (type_of(entry) == "comment") continue;
      const Word word = expand(entry, context, type_of(entry) != "word", 1);
      // When appending, the separator comes even before the first new element. After a=(x), a+=(y)
      // would otherwise join the two into xy.
      if (!value.text.empty() || append) value.text.push_back(FIELD_SEPARATOR);
      value.text += word.texts.front();
      value.carries |= word.carries;
    }
    values.push_back(value);
  } else {
    const Word word = expand(value_node, context, true, 1);
    // Each possible text of the word becomes a possible value. A value that is simply one quoted
    // string does not count as made, since quoting a value is ordinary.
    for (const std::string& text : word.texts)
      values.push_back(
          {text, word.carries,
           word.pieces && type_of(value_node) != "string" && type_of(value_node) != "raw_string"});
    // `declare -n r=x` stores a name, not a value; from then on lookup() answers for x when asked
    // for r.
    if (nameref && !values.empty()) {
      namerefs_[name] = values.front().text;
      return;
    }
    // A here-string's word passes its flow: x=$(curl ...) carries the download.
  }
  if (element && !append) {
    // a[N]=x: the array holds it too.
    std::vector<Value> before = lookup(name, context);
    Value joined = before.empty() ? Value{} : before.front();
    if (!joined.text.empty()) joined.text.push_back(FIELD_SEPARATOR);
    joined.text += values.front().text;
    joined.carries |= values.front().carries;
    assign(name, {joined}, context, false, local);
    return;
  }
  // Only a folder put in front can stand before the system's programs. With
  // PATH="$srcdir/bin:$PATH" it is ${srcdir}/bin; with PATH="$PATH:x" the first part is the
  // placeholder ${PATH} and nothing is noted. read() compares the folders at the end.
  if (name == "PATH" && !values.empty()) {
    const std::string first = values.front().text.substr(0, values.front().text.find(':'));
    if (!first.empty() && !first.starts_with("${PATH}"))
      path_folders_.emplace_back(first, line_of(node, context));
  }
  assign(name, std::move(values), context, append, local);
  // Taken through lookup() after the assignment, so the values from other branches are there too,
  // up to eight in all.
  if (name == "install" && kind_ == FileKind::recipe && context.nesting == 0) {
    for (const Value& value : lookup(name, context)) {
      if (!value.text.empty() && script_.install_scripts.size() < 8)
        script_.install_scripts.push_back(value.text);
    }
  }
  // A plain assignment starts the lines again, while += adds to them. Comments inside the array
  // are passed over here as they were for the values, which keeps the two in step.
  if ((name == "source" || name.starts_with("source_")) && !ts_node_is_null(value_node) &&
      type_of(value_node) == "array") {
    std::vector<size_t>& lines = source_lines_[name];
    if (!append) lines.clear();
    for (const TSNode entry : children_of(value_node)) {
      if (type_of(entry) != "comment") lines.push_back(line_of(entry, context));
    }
  }
}

void Reader::declaration(TSNode node, const Context& context) {
  const std::string_view keyword =
      text_of(node, context).substr(0, text_of(node, context).find_first_of(" \t"));
  // Inside a function, declare and typeset make a local just as `local` does; export and readonly
  // do not, and outside a function there is nothing to be local to.
  bool local =
      keyword == "local" || ((keyword == "declare" || keyword == "typeset") && !context.function.empty());
  bool nameref = false;
  for (const TSNode child : children_of(node)) {
    const std::string_view type = type_of(child);
    if (type == "word") {
      const std::string_view flag = text_of(child, context);
      // The flags come before the names in the source and the children are read in order, so both
      // switches are set by the time an assignment is reached. -g undoes the local that declare
      // implies.
      if (flag.starts_with("-") && flag.find('n') != std::string_view::npos) nameref = true;
      if (flag.starts_with("-") && flag.find('g') != std::string_view::npos) local = false;
    }
    if (type == "variable_assignment") assignment(child, context, local, nameref);
    if (type == "variable_name" && local)
      declared_local_[context.function].insert(std::string(text_of(child, context)));
    // Values made by a substitution inside are commands too.
    if (type == "variable_assignment") {
      const TSNode value = field(child, "value");
      (void)value;
    }
  }
}

// The body is walked once, not once for each word. The words become the possible values of the
// variable instead: after `for f in a b`, f holds {a, b}, and `sh $f` is checked for both files.
void Reader::for_loop(TSNode node, const Context& context, int depth) {
  const TSNode variable = field(node, "variable");
  std::vector<Value> values;
  for (const TSNode child : children_of(node)) {
    const std::string_view type = type_of(child);
    if (ts_node_eq(child, variable) || type == "do_group" || type == "compound_statement" ||
        type == "comment")
      continue;
    const Word word = expand(
        child, context,
        type != "word" && type != "simple_expansion" && type != "expansion" && type != "concatenation", 1);
    for (const std::string& field_text : fields_of(word, type == "word")) {
      if (values.size() < ALTERNATIVES) values.push_back({field_text, word.carries, false});
    }
  }
  if (!ts_node_is_null(variable) && !values.empty())
    assign(std::string(text_of(variable, context)), values, context, false, false);
  for (const TSNode child : children_of(node)) {
    const std::string_view type = type_of(child);
    if (type == "do_group" || type == "compound_statement") walk(child, context, depth + 1);
  }
}

void Reader::read_nested(const std::string& code, const Context& context, size_t line, const Flow& input) {
  // Code above 256 KiB or nested too deep is left alone.
  if (context.nesting >= NESTED_CODE_LIMIT || code.empty() || code.size() > size_t{256} * 1024) return;
  if (code.find('\x1e') != std::string::npos) return;
  // Stored before the parse because the new context views this copy, and a function defined in the
  // code keeps using that view after this call ends.
  nested_.push_back(code);
  Tree tree = parse(nested_.back(), deadline_);
  if (!tree) {
    script_.unreadable.push_back(line);
    return;
  }
  Context inner = context;
  ++inner.nesting;
  inner.code = nested_.back();
  inner.fixed_line = true;
  inner.line = line;
  inner.input = input;
  // Kept before the walk, since a function definition inside leaves a node of this tree in
  // functions_.
  trees_.push_back(std::move(tree));
  walk(ts_tree_root_node(trees_.back().get()), inner, 0);
}

// Whether a program that takes code reads it from its input here.
bool reads_program_from_input(const Command& command) {
  const std::string& name = command.name;
  if (name == "source" || name == ".") {
    const std::vector<std::string> operands = command.operands();
    return !operands.empty() && (operands.front() == "/dev/stdin" || operands.front() == "/proc/self/fd/0" ||
                                 operands.front() == "-");
  }
  // awk takes its program as an argument, but one that uses system() or a pipe to a command can
  // run what it reads, so its input counts as code.
  if (name == "awk" || name == "gawk" || name == "mawk" || name == "nawk") {
    for (const auto& arg : command.args) {
      if (arg.has_value() &&
          (arg->find("system(") != std::string::npos || arg->find("| \"") != std::string::npos ||
           arg->find("|\"") != std::string::npos || arg->find("|&") != std::string::npos))
        return true;
    }
    return false;
  }
  if (is_interpreter(name)) return false;  // the interpreter room says (interpreter_flow)
  if (!one_of(name, SHELLS)) return false;
  // Goes through the options up to the first word that settles it. `bash -s` reads its input,
  // `bash x.sh` reads the file, and `bash -x` runs out of words, which leaves the input as the
  // program.
  for (size_t i = 0; i < command.args.size(); ++i) {
    const std::optional<std::string>& arg = command.args[i];
    if (!arg.has_value()) return false;
    if (*arg == "-s" || *arg == "-" || *arg == "/dev/stdin" || *arg == "/proc/self/fd/0") return true;
    if (*arg == "-c" || *arg == "-e" || *arg == "-E" || *arg == "-r" || *arg == "--eval" || *arg == "-p" ||
        *arg == "-m") {
      // The program is this word: it reads its input as code when it says so.
      if (i + 1 >= command.words.size()) return false;
      // With -c and its like the program is the next word, and the input matters only if that
      // program itself evaluates it through $(cat).
      const std::string& program = command.words[i + 1];
      return program.find("$(cat") != std::string::npos || program == "eval \"$(cat)\"";
    }
    if (!arg->starts_with("-")) return false;  // a script named
  }
  return true;
}

// Whether a program's output is what it downloads.
bool downloads(const Command& command) {
  if (one_of(command.name, DOWNLOADERS)) return true;
  return false;
}

std::uint8_t decoding(const Command& command) {
  const std::string& name = command.name;
  const auto has = [&](std::string_view arg) { return command.has_arg(arg); };
  // Finds a letter among joined short options: 'd' is found in -d and in -di, while long options
  // are kept out by the test of the second character.
  const auto cluster = [&](char flag) {
    return std::any_of(command.args.begin(), command.args.end(), [&](const auto& arg) {
      return arg.has_value() && arg->size() >= 2 && (*arg)[0] == '-' && (*arg)[1] != '-' &&
             arg->find(flag) != std::string::npos;
    });
  };
  if ((name == "base64" || name == "base32" || name == "basenc") && (cluster('d') || has("--decode")))
    return decoded;
  if (name == "xxd" && cluster('r')) return decoded;
  if (name == "openssl" && (cluster('d') || has("base64") || has("enc"))) return decoded;
  if (name == "rev" || name == "gunzip" || name == "zcat" || name == "bzcat" || name == "xzcat" ||
      name == "zstdcat" || name == "uudecode" || name == "unxz" || name == "bunzip2" || name == "unzstd" ||
      name == "lzcat" || name == "unlzma" || name == "lz4cat" || name == "brotli")
    return decoded;
  if ((name == "gzip" || name == "xz" || name == "bzip2" || name == "zstd" || name == "lzma" ||
       name == "lz4") &&
      (cluster('d') || has("--decompress")))
    return decoded;
  if (python_name(name) && has("-m") && (has("base64") || has("binascii") || has("gzip") || has("zlib")))
    return decoded;
  // tr 'A-Za-z' 'N-ZA-Mn-za-m' counts: the first set has both full ranges, the second has ranges
  // but no A-Z. A change of case, tr A-Z a-z, does not, as its first set lacks a-z.
  if (name == "tr" && command.args.size() >= 2) {
    // tr as a rotation: two sets of letters shifted.
    const auto& a = command.args[0];
    const auto& b = command.args[1];
    if (a.has_value() && b.has_value() && a->find("A-Z") != std::string::npos &&
        b->find("A-Z") == std::string::npos && b->find('-') != std::string::npos && *a != *b &&
        a->find("a-z") != std::string::npos)
      return decoded;
  }
  if (name == "printf" && !command.args.empty()) {
    const std::optional<std::string>& format = command.args[0];
    if (format.has_value() &&
        (format->find("\\x") != std::string::npos || format->find("\\0") != std::string::npos ||
         format->find("%b") != std::string::npos))
      return decoded;
  }
  if (name == "echo" && cluster('e')) {
    for (const auto& arg : command.args) {
      if (arg.has_value() && (arg->find("\\x") != std::string::npos ||
                              arg->find("\\0") != std::string::npos || arg->find("\\u") != std::string::npos))
        return decoded;
    }
  }
  return nothing;
}

bool takes_code_flag(std::string_view name) {
  return one_of(name, SHELLS) || name == "su" || name == "runuser";
}

void Reader::walk_words(TSNode node, const Context& context, int depth, const Flow& output) {
  // A >(...) gets the command's output as its input; the rest were read as words.
  for (const TSNode child : children_of(node)) {
    if (type_of(child) == "process_substitution" && text_of(child, context).starts_with(">(")) {
      Context inner = context;
      inner.input = output;
      inner.fixed_line = true;
      inner.line = line_of(child, context);
      for (const TSNode part : children_of(child)) walk(part, inner, depth + 1);
    } else if (type_of(child) == "concatenation") {
      walk_words(child, context, depth + 1, output);
    }
  }
}

// Goes in stages that build on each other: expand the words, read the redirections, cut the words
// into fields, see through aliases, functions and wrappers to the real program, decide what it
// runs, then what it prints and which files it marks. The result is one record in
// script_.commands, and the output goes back to the caller.
Flow Reader::command(TSNode node, std::span<const TSNode> outer_redirects, const Context& context,
                     int depth) {
  Command command;
  command.line = line_of(node, context);
  command.function = context.function;
  Flow input = context.input;

  // The words, expanded; a process substitution >(...) walked after.
  const TSNode name_node = field(node, "name");
  std::vector<TSNode> redirects(outer_redirects.begin(), outer_redirects.end());
  std::vector<Word> words;
  std::vector<TSNode> word_nodes;
  bool after_name = false;
  for (const TSNode child : children_of(node)) {
    const std::string_view type = type_of(child);
    if (!ts_node_is_null(name_node) && ts_node_eq(child, name_node)) {
      after_name = true;
    } else if (type == "file_redirect" || type == "herestring_redirect" || type == "heredoc_redirect") {
      redirects.push_back(child);
      continue;
    } else if (type == "variable_assignment") {
      // X=1 cmd: for the command alone; its substitutions still run.
      const TSNode value = field(child, "value");
      // The value itself is not kept. The expansion is made for what happens on the way: a
      // substitution inside it has its commands recorded.
      if (!ts_node_is_null(value)) (void)expand(value, context, true, 1);
      continue;
    } else if (!after_name || type == "comment") {
      continue;
    }
    // The name comes wrapped in a command_name node. The node inside tells whether it was quoted,
    // a bare word or a concatenation, which decides how it is split.
    const TSNode word_node = type == "command_name" && ts_node_named_child_count(child) > 0
                                 ? ts_node_named_child(child, 0)
                                 : child;
    const std::string_view word_type = type_of(word_node);
    const bool quoted = word_type == "string" || word_type == "raw_string" || word_type == "ansi_c_string";
    Word word = expand(word_node, context, quoted, 0);
    // A backslash-newline inside a word joins its halves, as bash reads it.
    if (!word_nodes.empty()) {
      const uint32_t end = ts_node_end_byte(word_nodes.back());
      const uint32_t start = ts_node_start_byte(word_node);
      // Exactly two bytes lie between the words, a backslash and a newline. `cu\` with `rl` at the
      // start of the next line is therefore one word, curl, and is marked as pieced together.
      if (start == end + 2 && context.code.substr(end, 2) == "\\\n") {
        words.back() = concatenated(words.back(), word);
        words.back().pieces = true;
        continue;
      }
    }
    words.push_back(std::move(word));
    word_nodes.push_back(word_node);
  }
  // A line of assignments or redirections alone has no command to record.
  if (words.empty()) return {};

  // Redirections: what comes in, what goes out to files.
  std::vector<std::pair<std::string, bool>> outputs;  // path, whether the stream is stdout
  std::vector<TSNode> continuations;
  std::vector<TSNode> output_substitutions;
  for (const TSNode redirect : redirects) {
    const std::string_view type = type_of(redirect);
    const std::string_view whole = text_of(redirect, context);
    if (type == "heredoc_redirect") {
      for (const TSNode part : children_of(redirect)) {
        const std::string_view part_type = type_of(part);
        // `cat <<EOF | bash`: the parser keeps what follows the start line here.
        if (part_type == "pipeline" || part_type == "command" || part_type == "list" ||
            part_type == "redirected_statement")
          continuations.push_back(part);
        if (part_type == "heredoc_body") {
          std::string body(text_of(part, context));
          // An unquoted delimiter: the body's expansions are made, as in a string.
          for (const TSNode piece : children_of(part)) {
            const Word word = expand(piece, context, true, 1);
            // Only the marks of the expansions are taken over; the text of the body stays as it is
            // written.
            input.carries |= word.carries;
          }
          input.text = body;
          input.has_text = true;
        }
      }
      continue;
    }
    if (type == "herestring_redirect") {
      for (const TSNode part : children_of(redirect)) {
        const Word word = expand(part, context, true, 1);
        input.carries |= word.carries;
        input.text = word.texts.front();
        // A here-string whose word is not fully known still passes its marks on, but its text is
        // not read as code.
        input.has_text = word.known;
      }
      continue;
    }
    const TSNode destination = field(redirect, "destination");
    if (ts_node_is_null(destination)) continue;
    // > >(sh): what the command prints is that process's input; walked below.
    if (type_of(destination) == "process_substitution" && text_of(destination, context).starts_with(">(")) {
      output_substitutions.push_back(destination);
      continue;
    }
    const Word target = expand(destination, context, true, 1);
    const std::string path = target.texts.front();
    // Bash itself opens a connection for these paths, so no network program need be named.
    if (path.find("/dev/tcp/") != std::string::npos || path.find("/dev/udp/") != std::string::npos)
      command.dev_net = true;
    const size_t arrow = whole.find_first_of("<>");
    // `<>` opens a file for both, and is treated as a write.
    const bool reading =
        arrow != std::string_view::npos && whole[arrow] == '<' && whole.substr(arrow, 2) != "<>";
    if (reading) {
      input.carries |= target.carries | file_carries(path);
      continue;
    }
    // For >f the arrow comes first, for 1>f the character before it is not 2, and &>f takes both
    // streams: all three are the standard output. 2>f is not, so its file is listed among the
    // writes but does not get the marks of the output.
    const bool stdout_stream =
        arrow == 0 || (arrow > 0 && whole[arrow - 1] != '2') || whole.starts_with("&>");
    if (!path.starts_with("&")) {
      command.writes.push_back(path);
      outputs.emplace_back(path, stdout_stream);
    }
  }
  if (input.has_text) command.input_text = input.text.substr(0, 4096);

  // The name and its arguments, as fields.
  std::vector<std::string> fields;
  std::vector<std::optional<std::string>> args;
  // args, carries and raw run in step, one entry for each field, with the name at index 0 until it
  // is taken off below. Whatever inserts into one must insert into the others.
  std::vector<std::uint8_t> carries;
  std::vector<std::string> raw;
  std::map<std::string, std::vector<std::string>, std::less<>> other_values;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view node_type = type_of(word_nodes[i]);
    const bool brace = node_type == "word" || node_type == "concatenation";
    const std::vector<std::string> split = fields_of(words[i], brace);
    if (split.empty() && words[i].known) continue;  // an empty unquoted expansion is no word
    const std::vector<std::string> made = split.empty() ? std::vector<std::string>{""} : split;
    for (size_t f = 0; f < made.size(); ++f) {
      // A word not known before it runs keeps its names, as ${name}: paths
      // are compared with them.
      args.emplace_back(made[f]);
      carries.push_back(words[i].carries);
      // A word that splits into several fields has its source text at the first of them only; the
      // rest get an empty string to keep the count.
      raw.emplace_back(f == 0 ? text_of(word_nodes[i], context) : "");
    }
    // A word of several possible values: its others, tried where the file
    // it names matters (a download's output, a script run or made
    // executable, a copy), at most ALTERNATIVES of them.
    if (made.size() == 1 && words[i].texts.size() > 1) {
      std::vector<std::string>& others = other_values[made.front()];
      for (size_t k = 1; k < words[i].texts.size() && others.size() < ALTERNATIVES; ++k) {
        Word other = words[i];
        other.texts = {words[i].texts[k]};
        const std::vector<std::string> other_fields = fields_of(other, brace);
        if (other_fields.size() == 1 && other_fields.front() != made.front() &&
            std::find(others.begin(), others.end(), other_fields.front()) == others.end())
          others.push_back(other_fields.front());
      }
    }
  }
  if (args.empty()) return {};
  // The value itself and then the others its word could have had, so that a check on a file covers
  // each branch or turn of a loop that sets the name.
  const auto every_value = [&](const std::string& value) {
    std::vector<std::string> values{value};
    if (const auto others = other_values.find(value); others != other_values.end())
      values.insert(values.end(), others->second.begin(), others->second.end());
    return values;
  };
  const auto any_file_carries = [&](const std::string& path) {
    std::uint8_t carried = nothing;
    for (const std::string& value : every_value(path)) carried |= file_carries(value);
    return carried;
  };
  const Word& name_word = words.front();
  std::string name_text = name_word.texts.front();
  const std::vector<std::string> name_fields = fields_of(name_word, false);
  if (!name_fields.empty()) name_text = name_fields.front();
  bool hidden_spelling = name_word.pieces || name_word.split;
  // `{cu,x}rl`: the parser takes the brace for a group; bash expands it.
  const uint32_t name_start = ts_node_start_byte(word_nodes.front());
  if (name_start > 0 && context.code[name_start - 1] == '{' && name_text.find(',') != std::string::npos &&
      name_text.find('}') != std::string::npos) {
    // The brace is put back in front and the word expanded: {cu,x}rl gives curl, the name, and
    // xrl, which becomes the first argument.
    const std::vector<std::string> expanded = brace_expanded("{" + name_text);
    if (expanded.size() > 1) {
      name_text = expanded.front();
      args.insert(args.begin() + 1, expanded.begin() + 1, expanded.end());
      carries.insert(carries.begin() + 1, expanded.size() - 1, nothing);
      raw.insert(raw.begin() + 1, expanded.size() - 1, "");
      hidden_spelling = true;
    }
  }
  command.path = name_text;
  command.name_unknown = !name_word.known || name_text.find("${") != std::string::npos;
  // The other values a variable name may hold. Command::is() asks these as well as the name.
  for (size_t i = 1; i < name_word.texts.size(); ++i) {
    const std::vector<std::string> alternative = split_fields(name_word.texts[i], "");
    if (!alternative.empty()) command.alternatives.push_back(last_part(alternative.front()));
  }
  // A glob in the name: the programs it could name.
  if (name_word.glob_literal && has_glob(last_part(name_text))) {
    // /usr/bin/c?rl matches curl, which becomes the name, while command.path keeps the glob as it
    // was written. Further matches stay in `alternatives`.
    for (const std::string_view target : GLOB_TARGETS) {
      if (glob_matches(last_part(name_text), std::string(target))) command.alternatives.emplace_back(target);
    }
    if (!command.alternatives.empty()) {
      name_text = command.alternatives.front();
      hidden_spelling = true;
    }
  }
  command.raw_args.assign(raw.begin() + 1, raw.end());
  args.erase(args.begin());
  std::vector<std::uint8_t> arg_carries(carries.begin() + 1, carries.end());
  command.name = last_part(name_text);
  if (hidden_spelling) command.hidden = command.name;

  // Aliases and functions followed into, wrappers seen through.
  for (int round = 0; round < 8; ++round) {
    // In the first round only, for an alias may use its own name: with ls='ls -l' a second look
    // would expand it again. After dl='curl -s', `dl u` becomes curl with the arguments -s and u.
    if (const auto alias = aliases_.find(command.name); alias != aliases_.end() && round == 0) {
      std::vector<std::string> parts = split_at_spaces(alias->second);
      if (!parts.empty()) {
        command.path = parts.front();
        command.name = last_part(parts.front());
        args.insert(args.begin(), parts.begin() + 1, parts.end());
        arg_carries.insert(arg_carries.begin(), parts.size() - 1, nothing);
        continue;
      }
    }
    if (functions_.contains(command.name) && context.calls < CALL_DEPTH_LIMIT) {
      const Summary& called = summary(command.name, context);
      if (called.runs_args) {
        // The prefix and the arguments together form the command that really runs; the first word
        // becomes its name and leaves the list. arg_carries is lengthened and shortened in the
        // same way, so the marks stay with their words.
        std::vector<std::optional<std::string>> made(called.prefix.begin(), called.prefix.end());
        made.insert(made.end(), args.begin(), args.end());
        if (made.empty() || !made.front().has_value()) break;
        command.wrappers.push_back(command.name);
        command.path = *made.front();
        command.name = last_part(*made.front());
        arg_carries.insert(arg_carries.begin(), called.prefix.size(), nothing);
        made.erase(made.begin());
        arg_carries.erase(arg_carries.begin());
        args = std::move(made);
        continue;
      }
      break;
    }
    if (command.name == "find") {
      // The span runs from the command after -exec up to, but not including, its end. What find
      // itself was given falls away, and so do the marks.
      if (const auto span = find_exec(args); span.has_value() && args[span->first].has_value()) {
        command.wrappers.push_back("find");
        command.path = *args[span->first];
        command.name = last_part(command.path);
        args = std::vector<std::optional<std::string>>(
            args.begin() + static_cast<std::ptrdiff_t>(span->first) + 1,
            args.begin() + static_cast<std::ptrdiff_t>(span->second));
        arg_carries.assign(args.size(), nothing);
        continue;
      }
      break;
    }
    if (command.name == "git") {
      // git -c alias.NAME='!code': the code runs when NAME is asked for.
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-c" && args[i + 1].has_value() && args[i + 1]->starts_with("alias.")) {
          const size_t equals = args[i + 1]->find("=!");
          if (equals != std::string::npos)
            read_nested(args[i + 1]->substr(equals + 2), context, command.line, input);
        }
      }
      break;
    }
    const std::optional<Unwrapped> unwrapped = unwrap(command.name, args);
    // Nothing to unwrap: the name found so far is the program, and the rounds end.
    if (!unwrapped.has_value()) break;
    if (unwrapped->code.has_value()) {
      read_nested(*unwrapped->code, context, command.line, input);
      break;
    }
    if (!args[unwrapped->command_at].has_value()) {
      command.wrappers.push_back(command.name);
      command.name.clear();
      command.name_unknown = true;
      break;
    }
    command.wrappers.push_back(command.name);
    command.path = *args[unwrapped->command_at];
    command.name = last_part(command.path);
    // Drops the wrapper's own options together with the name of the inner command. If command_at
    // is 2, the first three entries go and the rest are the inner command's arguments.
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(unwrapped->command_at) + 1);
    arg_carries.erase(arg_carries.begin(),
                      arg_carries.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(arg_carries.size(), unwrapped->command_at + 1)));
    if (unwrapped->input_as_arguments) {
      // xargs: what comes in are the words of the command.
      arg_carries.push_back(input.carries);
      input = {};
    }
  }
  if (command.name == "busybox" && !args.empty() && args.front().has_value()) {
    command.name = *args.front();
    args.erase(args.begin());
  }
  arg_carries.resize(args.size(), nothing);
  command.args = args;
  command.words.reserve(args.size());
  // The same arguments as plain strings, with an empty one where the value is not known, for the
  // helpers that take no optionals.
  for (const auto& arg : args) command.words.push_back(arg.value_or(""));
  command.in_message = one_of(command.name, MESSAGES);

  // What it runs as code, and from where.
  std::uint8_t runs = nothing;
  std::uint8_t interpreter_output = nothing;
  if (const std::optional<Interpreter> interpreter = interpreter_named(command.name)) {
    const ProgramOrigin origin = program_origin(*interpreter, command.words);
    ProgramTraits traits = command_traits(*interpreter, command.words);
    // As in `curl u | python3 -`: the program is the input, so the marks of the input become what
    // is run.
    if (origin.from == ProgramFrom::standard_input) {
      // Its program is what comes in: a download, a decoding, a here-document.
      runs |= input.carries;
      if (input.has_text) {
        const ProgramTraits text = read_program(*interpreter, input.text);
        traits.network = traits.network || text.network;
        traits.runs_code = traits.runs_code || text.runs_code;
      }
    }
    // The mask leaves `unknown` out: a script file counts for what is known of where it came from,
    // not for a doubt about it.
    if (origin.from == ProgramFrom::script) runs |= any_file_carries(origin.text) & (fetched | decoded);
    if (traits.runs_standard_input) runs |= input.carries;
    if (origin.from == ProgramFrom::argument) {
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == origin.text) runs |= arg_carries[i];
      }
    }
    // A program that fetches code and runs it.
    if (traits.network && traits.runs_code) runs |= fetched;
    if (traits.decodes) interpreter_output |= decoded | input.carries;
    command.program_network = traits.network;
  }
  // The nested code gets an empty input, as the shell has used the real one up as its program.
  if (reads_program_from_input(command)) {
    runs |= input.carries;
    if (input.has_text) read_nested(input.text, context, command.line, {});
  }
  const bool shell = one_of(command.name, SHELLS);
  const bool evaluator =
      command.name == "eval" || command.name == "source" || command.name == "." || command.name == "trap";
  // eval joins its arguments with spaces and reads the result as one piece of code; a command
  // split over several words shows only after joining.
  if (command.name == "eval") {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) {
      runs |= arg_carries[i];
      text += (i ? " " : "") + args[i].value_or("");
    }
    if (!text.empty()) read_nested(text, context, command.line, input);
  }
  // The first argument of trap is code that runs later, at a signal or at the exit, so the input
  // of this moment is not passed to it.
  if (command.name == "trap" && !args.empty()) {
    runs |= arg_carries.front();
    if (args.front().has_value()) read_nested(*args.front(), context, command.line, {});
  }
  if (takes_code_flag(command.name)) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      // The c may stand with other letters, as in -ec; the word after it is the code. Long options
      // are left out, since many of them contain a c.
      const bool code_flag = args[i].has_value() && args[i]->starts_with("-") &&
                             !args[i]->starts_with("--") && args[i]->find('c') != std::string::npos;
      if (!code_flag) continue;
      runs |= arg_carries[i + 1];
      if (args[i + 1].has_value()) read_nested(*args[i + 1], context, command.line, input);
      break;
    }
  }
  if ((shell || evaluator) && command.name != "trap") {
    // The script it runs: a substitution's, or a file written by a download.
    for (size_t i = 0; i < args.size(); ++i) {
      // The first word that is not an option names the script; those after it are only its
      // arguments and are not looked at.
      if (!args[i].has_value() || args[i]->starts_with("-")) continue;
      runs |= arg_carries[i] | any_file_carries(*args[i]);
      break;
    }
  }
  // Running a marked file by its path: after `curl -o tool u`, files_ holds tool as fetched, and
  // ./tool compares as tool.
  runs |= any_file_carries(command.path.empty() ? command.name : command.path) & (fetched | decoded);
  if (command.name == "chmod") {
    bool executable = false;
    for (const auto& arg : args) {
      if (arg.has_value() &&
          (arg->find("+x") != std::string::npos || *arg == "755" || *arg == "0755" || *arg == "700" ||
           *arg == "775" || *arg == "777" || arg->find("+rx") != std::string::npos))
        executable = true;
    }
    // Making a marked file executable counts as running it, for the run itself may happen out of
    // sight of this script. The mode and the options are not taken for files.
    if (executable) {
      for (const auto& arg : args) {
        if (arg.has_value() && !arg->starts_with("-") && !arg->starts_with("+"))
          runs |= any_file_carries(*arg) & (fetched | decoded);
      }
    }
  }
  command.runs = runs;

  // What it prints, and the files it writes.
  Flow output;
  if (downloads(command)) {
    bool to_file = false;
    bool remote_name = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const auto& arg = args[i];
      if (!arg.has_value()) continue;
      const bool names_file = *arg == "-o" || *arg == "--output" || *arg == "-O" ||
                              *arg == "--output-document" ||
                              (arg->size() > 2 && (*arg)[0] == '-' && (*arg)[1] != '-' &&
                               (arg->back() == 'o' || arg->back() == 'O'));
      if (command.name == "curl" && (*arg == "-O" || *arg == "--remote-name" ||
                                     (arg->size() > 1 && (*arg)[0] == '-' && (*arg)[1] != '-' &&
                                      arg->find('O') != std::string::npos && arg->back() != 'o'))) {
        remote_name = true;
      }
      // The word after the option names the file, also after joined letters such as -fsSLo. curl's
      // -O is kept out because it takes no name; wget's -O does.
      if (names_file && i + 1 < args.size() && args[i + 1].has_value() &&
          !(command.name == "curl" && arg->back() == 'O')) {
        if (*args[i + 1] != "-" && *args[i + 1] != "/dev/stdout") to_file = true;
        for (const std::string& value : every_value(*args[i + 1])) {
          if (value != "-" && value != "/dev/stdout") wrote(value, fetched);
        }
      }
      if (arg->starts_with("--output-document=") || arg->starts_with("--output=")) {
        for (const std::string& value : every_value(*arg)) wrote(value.substr(value.find('=') + 1), fetched);
        to_file = true;
      }
    }
    // wget saves under the name in the address unless it is told otherwise, so silence about the
    // output means a file, where for curl it means the standard output.
    if (command.name == "wget" && !to_file && !command.has_arg("-O-") && !command.has_arg("-qO-") &&
        !command.has_arg("-qO"))
      remote_name = true;
    if (command.name == "wget" && std::any_of(args.begin(), args.end(), [](const auto& a) {
          return a.has_value() && a->size() > 1 && (*a)[0] == '-' && a->ends_with("O-");
        }))
      remote_name = false;
    if (remote_name) {
      for (const auto& arg : args) {
        if (arg.has_value() && arg->find("://") != std::string::npos) {
          // The name is the last part of the address without its query: for tool.sh?x=1 it is
          // tool.sh.
          wrote(last_part(arg->substr(0, arg->find_first_of("?#"))), fetched);
          to_file = true;
        }
      }
    }
    if (!to_file || command.name == "wget") output.carries |= fetched;
    if (command.name == "wget" && remote_name) output.carries &= static_cast<std::uint8_t>(~fetched);
  }
  if (command.name == "git" &&
      (command.has_arg("clone") || command.has_arg("pull") || command.has_arg("fetch"))) {
    const std::vector<std::string> operands = command.operands();
    const auto clone = std::find(operands.begin(), operands.end(), "clone");
    if (clone != operands.end()) {
      const auto url = clone + 1;
      if (url != operands.end()) {
        const auto folder = url + 1;
        // git makes a folder named after the repository when none is given: tool.git becomes tool.
        // Files below it are matched later by file_carries().
        std::string target = folder != operands.end() ? *folder : last_part(*url);
        if (target.ends_with(".git")) target.resize(target.size() - 4);
        wrote(target, fetched);
      }
    }
  }
  // Decoding adds its mark and keeps those of the input, so a decoded download still counts as a
  // download.
  if (const std::uint8_t decoder = decoding(command); decoder != nothing)
    output.carries |= decoder | input.carries;
  output.carries |= interpreter_output;
  if (one_of(command.name, PASS_THROUGH)) {
    output.carries |= input.carries;
    // Of these programs only cat and tee hand the text on unchanged; the others may alter it, so
    // only the marks pass.
    if (input.has_text && (command.name == "cat" || command.name == "tee"))
      output = {output.carries, input.text, true};
    for (const auto& arg : args) {
      if (!arg.has_value() || arg->starts_with("-")) continue;
      output.carries |= file_carries(*arg);
      // Code cut out of the recipe's own files (an image's tail, dd's skip).
      if ((command.name == "tail" || command.name == "head" || command.name == "dd" ||
           command.name == "cut" || command.name == "strings") &&
          own_files_.contains(last_part(arg->substr(arg->starts_with("if=") ? 3 : 0))))
        output.carries |= decoded;
    }
  }
  if (command.name == "echo" || command.name == "printf") {
    std::vector<std::string> words_out;
    bool known = true;
    for (const auto& arg : args) {
      if (!arg.has_value()) known = false;
      words_out.push_back(arg.value_or(""));
    }
    if (known && command.name == "printf" && !words_out.empty() && words_out.front() != "-v") {
      const std::string format = words_out.front();
      words_out.erase(words_out.begin());
      if (std::optional<std::string> printed = printf_output(format, words_out))
        output = {output.carries, *printed, true};
    } else if (known && command.name == "echo") {
      std::string text;
      bool escapes = false;
      size_t first = 0;
      // Leading words made up of n, e and E are options. A lone "-", or a word with another
      // letter, is already text and ends the search.
      while (first < words_out.size() && words_out[first].starts_with("-") && words_out[first].size() > 1 &&
             words_out[first].find_first_not_of("neE", 1) == std::string::npos) {
        escapes = escapes || words_out[first].find('e') != std::string::npos;
        ++first;
      }
      for (size_t i = first; i < words_out.size(); ++i) text += (i > first ? " " : "") + words_out[i];
      output = {output.carries, (escapes ? ansi_c(text) : text) + "\n", true};
    }
    // The arguments are what is printed: after x=$(curl u), `echo "$x"` gives out text that is
    // marked fetched.
    for (const std::uint8_t carried : arg_carries) output.carries |= carried;
  }
  // What a command prints whose name cannot be known before it runs is
  // code of no known origin when a shell runs it.
  if (command.name_unknown && !command.in_message && !functions_.contains(command.name))
    output.carries |= unknown;
  // For a function called directly the output is what its body was found to print.
  if (functions_.contains(command.name) && context.calls < CALL_DEPTH_LIMIT && command.wrappers.empty()) {
    output.carries |= summary(command.name, context).output;
  }
  if (command.name == "printf" && args.size() >= 3 && args[0] == "-v" && args[1].has_value() &&
      args[2].has_value()) {
    std::vector<std::string> rest;
    for (size_t i = 3; i < args.size(); ++i) rest.push_back(args[i].value_or(""));
    // The result is stored as a made value. After printf -v c '%s%s' cu rl, a command named $c
    // reads as curl and counts as hidden.
    if (const std::optional<std::string> made = printf_output(*args[2], rest)) {
      std::uint8_t carried = nothing;
      for (const std::uint8_t c : arg_carries) carried |= c;
      assign(*args[1], {{*made, carried, true}}, context, false, false);
    }
  }
  if (command.name == "read" && input.has_text) {
    std::vector<std::string> names;
    for (const auto& arg : args) {
      if (arg.has_value() && !arg->starts_with("-")) names.push_back(*arg);
    }
    const std::vector<std::string> parts = split_fields(trim_end(input.text), ifs(context));
    for (size_t i = 0; i < names.size(); ++i) {
      std::string value;
      // The last name takes all that is left, joined with spaces: "a b c" read into x and y gives
      // x=a and y="b c". Names without a part are set to an empty value.
      if (i + 1 == names.size()) {
        for (size_t p = i; p < parts.size(); ++p) value += (p > i ? " " : "") + parts[p];
      } else if (i < parts.size()) {
        value = parts[i];
      }
      assign(names[i], {{value, input.carries, false}}, context, false, false);
    }
  }
  if (command.name == "alias") {
    for (const auto& arg : args) {
      if (!arg.has_value()) continue;
      const size_t equals = arg->find('=');
      if (equals != std::string::npos) aliases_[arg->substr(0, equals)] = arg->substr(equals + 1);
    }
  }
  // Files copied or moved carry what their source carried.
  if ((command.name == "cp" || command.name == "mv" || command.name == "install" || command.name == "ln")) {
    const std::vector<std::string> operands = command.operands();
    if (operands.size() >= 2) {
      // The target takes the marks of all the sources together, so a copy of a download under a
      // new name is still a download.
      std::uint8_t carried = nothing;
      for (size_t i = 0; i + 1 < operands.size(); ++i) carried |= any_file_carries(operands[i]);
      for (const std::string& value : every_value(operands.back())) wrote(value, carried);
    }
  }
  if (command.name == "tee") {
    for (const std::string& operand : command.operands()) wrote(operand, input.carries);
  }
  // Where programs are put: a folder that PATH later names first.
  if ((command.name == "install" || command.name == "ln" || command.name == "cp") &&
      program_folders_.size() < 64) {
    const std::vector<std::string> operands = command.operands();
    // install counts only with a mode whose first digit is 7, since it may place plain data; ln
    // and cp are taken as they are.
    const bool executable = command.name != "install" || command.has_arg_starting("-Dm7") ||
                            command.has_arg_starting("-m7") || command.has_arg("-m755") ||
                            command.has_arg("-Dm755");
    if (executable && operands.size() >= 2 && !command.has_arg_starting("-d")) {
      std::string target = operands.back();
      const bool folder = target.ends_with('/') || command.has_arg("-t");
      while (target.size() > 1 && target.ends_with('/')) target.pop_back();
      // For bin/x the folder is bin, the part before the last slash; for bin/ it is the target
      // itself. A bare file name gives an empty string.
      program_folders_.insert(
          folder ? target : target.substr(0, target.rfind('/') == std::string::npos ? 0 : target.rfind('/')));
    }
  }
  for (const auto& [path, stdout_stream] : outputs) {
    if (stdout_stream) wrote(path, output.carries);
  }
  const bool output_to_file =
      std::any_of(outputs.begin(), outputs.end(), [](const auto& o) { return o.second; });
  // Must come after the files got their marks, as it empties the output: what went to a file does
  // not reach the next stage.
  if (output_to_file) output = {};

  // Comes this late because a >(...) among the words reads what this command prints.
  walk_words(node, context, depth, output);
  for (const TSNode substitution : output_substitutions) {
    Context inner = context;
    inner.input = output;
    inner.fixed_line = true;
    inner.line = command.line;
    for (const TSNode part : children_of(substitution)) walk(part, inner, depth + 1);
  }
  // What follows a here-document's start line gets this command's output, and what that prints
  // becomes the output of the whole.
  for (const TSNode continuation : continuations) {
    Context next = context;
    next.input = output;
    output = walk(continuation, next, depth + 1);
  }
  // Recorded even while a function is only summarised: the summary reads
  // them, then drops them.
  script_.commands.push_back(std::move(command));
  return output;
}

}  // namespace

bool Command::is(std::string_view program) const {
  return name == program ||
         std::find(alternatives.begin(), alternatives.end(), program) != alternatives.end();
}

// Compares the whole argument. One whose value is not known equals nothing and so does not match.
bool Command::has_arg(std::string_view value) const {
  return std::any_of(args.begin(), args.end(), [&](const auto& arg) { return arg == value; });
}

bool Command::has_arg_starting(std::string_view prefix) const {
  return std::any_of(args.begin(), args.end(),
                     [&](const auto& arg) { return arg.has_value() && arg->starts_with(prefix); });
}

// Knows no program's options, so the value of one stays in: for `-o f u` it gives f and u. A lone
// "-" is kept, as it names the standard input or output.
std::vector<std::string> Command::operands() const {
  std::vector<std::string> found;
  for (const auto& arg : args) {
    if (arg.has_value() && !(arg->starts_with("-") && arg->size() > 1)) found.push_back(*arg);
  }
  return found;
}

bool is_shell(std::string_view name) { return one_of(name, SHELLS); }
bool is_interpreter(std::string_view name) { return one_of(name, INTERPRETERS) || python_name(name); }

// Returns the deepest nesting, not the depth at the end: `f() { echo $(date); }` gives 2, for the
// ( inside the {.
int bracket_depth(std::string_view text) {
  // Brackets bash reads: not in a comment, nor in quotes.
  int depth = 0;
  int deepest = 0;
  char quote = 0;
  bool comment = false;
  // A # starts a comment only at the beginning of a word, so the one in a#b or ${#x} must not hide
  // the rest of the line.
  bool word_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (comment) {
      if (c == '\n') comment = false;
      word_start = true;
      continue;
    }
    // Tested before the backslash, which has no meaning in single quotes: '\' is complete, and
    // skipping a character there would miss its end.
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\') {
      ++i;
      word_start = false;
      continue;
    }
    // In double quotes the other brackets are plain text; only $( opens code there.
    if (quote == '"') {
      if (c == '"')
        quote = 0;
      else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(')
        deepest = std::max(deepest, ++depth);
      else if (c == ')' && depth > 0)
        --depth;
      continue;
    }
    if (c == '#' && word_start) {
      comment = true;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == '(' || c == '{' || c == '[') deepest = std::max(deepest, ++depth);
    // A closing bracket with nothing open, as after a case pattern, must not take the depth below
    // zero and so hide later nesting.
    if ((c == ')' || c == '}' || c == ']') && depth > 0) --depth;
    word_start =
        c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')';
  }
  return deepest;
}

Script read_script(std::string_view text, FileKind kind, std::chrono::steady_clock::time_point deadline) {
  return Reader(kind, deadline).read(text);
}

namespace {

Script Reader::read(std::string_view text) {
  const Tree tree = parse(text, deadline_);
  if (!tree) {
    script_.unreadable.push_back(1);
    return std::move(script_);
  }
  Context top;
  top.code = text;
  const TSNode root = ts_tree_root_node(tree.get());
  // The top level first, as bash runs it when makepkg sources the file;
  // then the functions, in the order makepkg calls them.
  std::vector<TSNode> definitions;
  for (const TSNode child : children_of(root)) {
    if (type_of(child) == "function_definition") {
      // Noted at its place among the other statements, so a top-level command can be followed into
      // the functions defined before it.
      function_definition(child, top);
      definitions.push_back(child);
      continue;
    }
    walk(child, top, 1);
  }
  // The sources, with their checksums.
  const auto array_of = [&](const std::string& name) {
    const std::vector<Value> values = lookup(name, top);
    return values.empty() ? std::vector<std::string>() : split_fields(values.front().text, "");
  };
  for (const auto& [name, values] : globals_) {
    if (name != "source" && !name.starts_with("source_")) continue;
    // The 6 is the length of "source". source_x86_64 leaves _x86_64, which leads to
    // sha256sums_x86_64 and its fellows.
    const std::string suffix = name.substr(6);
    const std::vector<std::string> entries = array_of(name);
    for (size_t i = 0; i < entries.size(); ++i) {
      SourceEntry entry;
      const std::string& text = entries[i];
      // An entry may read name::address; without the :: the name is the last part of the address.
      const size_t separator = text.find("::");
      entry.url = separator == std::string::npos ? text : text.substr(separator + 2);
      entry.name = separator == std::string::npos ? last_part(entry.url) : text.substr(0, separator);
      entry.vcs = entry.url.starts_with("git+") || entry.url.starts_with("git://") ||
                  entry.url.starts_with("svn") || entry.url.starts_with("hg+") ||
                  entry.url.starts_with("bzr+") || entry.url.starts_with("fossil+");
      for (const std::string_view sums : {"sha256sums"sv, "sha512sums"sv, "b2sums"sv, "sha1sums"sv,
                                          "sha384sums"sv, "sha224sums"sv, "md5sums"sv, "cksums"sv}) {
        const std::vector<std::string> checks = array_of(std::string(sums) + suffix);
        // Checksums belong to sources by position. A SKIP in one of the arrays is enough to set
        // the flag.
        if (i < checks.size() && checks[i] == "SKIP") entry.skip = true;
      }
      const std::vector<size_t>& lines = source_lines_[name];
      // 0 stands for a line that is not known, when the array holds more elements than lines were
      // noted.
      entry.line = i < lines.size() ? lines[i] : 0;
      own_files_.insert(entry.name);
      // An unchecked download that a function runs is fetched code.
      if (entry.skip && !entry.vcs && entry.url.find("://") != std::string::npos)
        files_[entry.name] |= fetched;
      script_.sources.push_back(entry);
    }
  }
  // Functions makepkg does not call by these names come last; helpers are still met earlier,
  // through summary(), where they are called.
  const auto order = [](const std::string& name) {
    static constexpr std::array ORDER = {"pkgver"sv, "prepare"sv, "build"sv, "check"sv, "package"sv};
    for (size_t i = 0; i < ORDER.size(); ++i) {
      if (name == ORDER[i]) return static_cast<int>(i);
    }
    if (name.starts_with("package_")) return 5;
    return 6;
  };
  // A stable sort, so functions of equal rank, such as several package_ ones, stay in the order of
  // the file.
  std::stable_sort(definitions.begin(), definitions.end(), [&](TSNode a, TSNode b) {
    return order(std::string(text_of(field(a, "name"), top))) <
           order(std::string(text_of(field(b, "name"), top)));
  });
  // Each body is walked whether or not something calls it. The state carries over, so a file
  // marked in prepare() is still marked when package() runs it.
  for (const TSNode definition : definitions) {
    Context inner = top;
    inner.function = std::string(text_of(field(definition, "name"), top));
    const TSNode body = field(definition, "body");
    if (!ts_node_is_null(body)) walk(body, inner, 1);
  }
  // expand() can run out of time without noting a line, so the flag is checked once more here.
  if (out_of_time_) script_.unreadable.push_back(1);
  // Compared only now, because a program may be put into the folder before or after PATH names it.
  // Both sides keep placeholders such as ${srcdir}, so they match as text.
  for (const auto& [folder, line] : path_folders_) {
    if (program_folders_.contains(folder)) script_.path_to_own_programs.push_back(line);
  }
  return std::move(script_);
}

}  // namespace

}  // namespace zek::scan
