/*
 * Finds the command lines that other programs would run out of files that are not shell scripts,
 * and hands them back as text with the lines they stand on. embedded_code picks a format by the
 * path, or by the first bytes for a patch with no telling name, and passes the text to that
 * format's reader; the readers put what they find into a shared Collector. A patch is first turned
 * back into the new side of the files it touches, which then go through the same readers or, when
 * program_kind knows them, are taken as program text. Malformed input gives fewer pieces and no
 * error; the size limit and the piece limit are what clear read_whole.
 */
#include "scan/embedded.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <span>

#include "json.h"
#include "programs.h"
#include "scan/interpreter.h"
#include "scan/words.h"

namespace zek {

namespace {

using Words = std::span<const std::string_view>;

using scan::one_of;

// A path without a slash is its own name, and one that ends in a slash gives an empty name.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A template's name ("x.desktop.in") is read as the file it makes.
std::string_view without_template_suffix(std::string_view name) {
  // One suffix is taken off, not a chain of them: "a.service.in" gives "a.service", "a.in.in"
  // gives "a.in".
  return name.ends_with(".in") ? name.substr(0, name.size() - 3) : name;
}

// The carriage return is trimmed with the blanks, so a file with CRLF line ends gives the same
// keys and values as one without.
std::string_view trim_blanks(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The lines of `text`, split once; line n (from 1) is lines[n - 1].
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final newline opens no further line:
  // "a\n" gives one line, "a\n\nb" gives three, the second empty.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The pieces of one reading, their lines counted in the text read.
struct Collector {
  std::vector<EmbeddedCode> code;
  // Set when a piece is turned away, not when the last place is filled: exactly
  // EMBEDDED_PIECE_LIMIT pieces leave it false, since nothing was lost.
  bool full = false;

  // `line` and `last_line` count from 1 and are both included. The test for blank text comes
  // before the limit, so an empty value found when the collector is at its limit does not mark the
  // reading as incomplete.
  void add(size_t line, size_t last_line, std::string text, CodeKind kind, std::string_view key) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
      return;  // an empty value resets, runs nothing
    if (code.size() >= EMBEDDED_PIECE_LIMIT) {
      full = true;
      return;
    }
    code.push_back({line, last_line, std::move(text), kind, std::string(key)});
  }
};

// ---- Key files: desktop entries, units, pacman hooks --------------------------

// A desktop entry's value with its escapes undone (\s, \n, \t, \r, \\) and
// its field codes (%f, %U, ...) dropped: what the launcher splits into words.
std::string desktop_command(std::string_view value) {
  // One pass undoes both layers, so a character that came out of an escape is not read again as
  // the start of a field code. "foo\s--open %U" becomes "foo --open " with the blank before the
  // dropped code left at the end.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char e = value[++i];
      switch (e) {
        case 's':
        // A newline becomes a blank too: the value is one command line, and a real newline would
        // make bash read it as two commands.
        case 'n': out += ' '; break;
        case 't': out += '\t'; break;
        case 'r': break;
        case '\\': out += '\\'; break;  // what is left is the quoting of the command line
        // An escape not listed above keeps its backslash, so that \" or \$ still quotes when the
        // result is read as a shell line.
        default: out += '\\'; out += e;
      }
    } else if (c == '%' && i + 1 < value.size()) {
      // "%%" is a plain percent sign, and a code that is not in the list stays as written: "50%%"
      // gives "50%", "%z" stays "%z". A percent sign that ends the value has no code after it and
      // is copied by the last branch.
      const char code = value[++i];
      if (code == '%') out += '%';
      if (std::string_view("fFuUdDnNickvm").find(code) == std::string_view::npos && code != '%') {
        out += '%';
        out += code;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// A key counts by the group it stands in, so the walk carries `in_entry` from one header to the
// next; keys before the first header belong to no group and are passed over.
void read_desktop_entry(std::span<const std::string_view> lines, Collector& out) {
  bool in_entry = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = trim_blanks(lines[n]);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The main group is compared whole, but an action's header carries its own name, as in
      // "[Desktop Action New]", so there the start is enough.
      in_entry = line == "[Desktop Entry]" || line.starts_with("[Desktop Action ");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, eq));
    if (key != "Exec" && key != "TryExec") continue;
    // A value here takes up one line, so the first and last line are the same; `n` counts from 0
    // and the pieces from 1.
    out.add(n + 1, n + 1, desktop_command(trim_blanks(line.substr(eq + 1))), CodeKind::shell, key);
  }
}

constexpr std::array<std::string_view, 8> UNIT_COMMAND_KEYS = {
    "ExecStart",  "ExecStartPre", "ExecStartPost", "ExecCondition",
    "ExecReload", "ExecStop",     "ExecStopPre",   "ExecStopPost"};

// One word of a unit's command line, as systemd splits it (quotes kept).
size_t unit_word_end(std::string_view text, size_t i) {
  // Returns the index just past the word that starts at `i`. A blank inside quotes does not end
  // it: in "a b" c, with the double quotes in the text, the word from 0 ends at 5.
  char quote = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\') {
      ++i;
    } else if (c == ' ' || c == '\t') {
      break;
    }
  }
  // A backslash as the last character steps `i` one past the end, hence the cap; callers cut the
  // text at this index.
  return std::min(i, text.size());
}

// The command of a unit's Exec value: the prefixes that change how it runs
// (@ - : + !) taken off, and with "@" the second word, which is only the
// name the program is shown by, left out.
std::string unit_command(std::string_view value) {
  // With "@" the text "-@/bin/sh foo -c ls" loses its two prefixes, then "foo", and gives "/bin/sh
  // -c ls". Left in, "foo" would be read as the script that sh runs.
  size_t i = 0;
  bool named = false;
  // The prefixes may come in any order and number, so the loop goes on until a character that is
  // none of them and only remembers whether "@" was there.
  while (i < value.size() && std::string_view("@-:+!").find(value[i]) != std::string_view::npos) {
    named |= value[i] == '@';
    ++i;
  }
  value = value.substr(i);
  if (!named) return std::string(value);
  const size_t program_end = unit_word_end(value, 0);
  size_t shown_start = value.find_first_not_of(" \t", program_end);
  // "@" with no second word leaves nothing to drop, so the program stands alone.
  if (shown_start == std::string_view::npos) return std::string(value.substr(0, program_end));
  const size_t shown_end = unit_word_end(value, shown_start);
  // The rest starts at the blank after the dropped word, which keeps the program apart from its
  // first argument.
  return std::string(value.substr(0, program_end)) + std::string(value.substr(shown_end));
}

// Sections are not tracked: a command key counts wherever it stands in the file. This also lets
// the reader work on a patch, whose lines may come without their section header.
void read_unit(std::span<const std::string_view> lines, Collector& out) {
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = trim_blanks(lines[n]);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    // A line that ends in a backslash goes on in the next, joined by a space;
    // comment lines within are left out.
    const size_t first = n;
    std::string joined;
    // Each turn takes one more line, so a long chain of continued lines ends up in one string. A
    // backslash on the file's last line has nothing to join and stays in the text.
    while (line.ends_with('\\') && n + 1 < lines.size()) {
      joined += line.substr(0, line.size() - 1);
      joined += ' ';
      line = trim_blanks(lines[++n]);
      // `n` moves on over these comment lines as well, so they fall within the range of lines
      // given for the piece.
      while ((line.starts_with('#') || line.starts_with(';')) && n + 1 < lines.size())
        line = trim_blanks(lines[++n]);
    }
    joined += line;
    // Split after joining, and at the first "=", so later ones stay in the command:
    // "ExecStart=/bin/env A=1 x" has the key "ExecStart" and the value "/bin/env A=1 x".
    const size_t eq = joined.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = trim_blanks(std::string_view(joined).substr(0, eq));
    if (!one_of(key, UNIT_COMMAND_KEYS)) continue;
    const std::string_view value = trim_blanks(std::string_view(joined).substr(eq + 1));
    out.add(first + 1, n + 1, unit_command(value), CodeKind::shell, key);
  }
}

// Exec has its meaning under [Action] alone, so another header switches the reading off until the
// next [Action].
void read_pacman_hook(std::span<const std::string_view> lines, Collector& out) {
  bool in_action = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = trim_blanks(lines[n]);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_action = line == "[Action]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_action || eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != "Exec") continue;
    // The value goes on as it stands; unlike in a desktop entry no escapes or codes are undone.
    out.add(n + 1, n + 1, std::string(trim_blanks(line.substr(eq + 1))), CodeKind::shell, "Exec");
  }
}

// ---- udev rules ---------------------------------------------------------------

// A rule's value as udev hands it on: \" is a quote; in e"..." the C
// escapes (\n, \t, \\, \xNN) are undone too.
std::string udev_value(std::string_view raw, bool escapes) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied like a plain character.
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[i + 1];
    if (e == '"') {
      out += '"';
      ++i;
    } else if (!escapes) {
      // Only the backslash is written and `i` does not skip the character after it, which the next
      // turn copies: outside e"..." the two characters \n stay two characters.
      out += '\\';
    } else if (e == 'x' && i + 3 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 2])) != 0 &&
               std::isxdigit(static_cast<unsigned char>(raw[i + 3])) != 0) {
      // Both digits were tested above, so std::stoi has a number to read and does not throw: \x41
      // gives "A". Adding 3 here and 1 in the loop passes all four characters.
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      // What is neither n nor t stands for itself, so a doubled backslash gives one.
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      ++i;
    }
  }
  return out;
}

// One rule line of comma-separated KEY{attr}OP"value" pairs. A line of
// another shape (a polkit rule, also named .rules, is JavaScript) holds
// nothing.
void read_udev_line(std::string_view line, size_t first, size_t last, Collector& out) {
  size_t i = 0;
  // Commands wait here until the whole line has been read as pairs. The returns below then drop
  // them together, so a line that turns out to be of another kind leaves no half-read command
  // behind.
  std::vector<std::pair<std::string, std::string>> commands;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',')) ++i;
    if (i >= line.size()) break;
    const size_t key_start = i;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '_')) ++i;
    // No name where a key must start means that this is no rule line.
    if (i == key_start) return;
    if (i < line.size() && line[i] == '{') {
      // The braces become part of the key, so "RUN{program}" can be told from other forms such as
      // "ENV{X}" by one comparison below.
      const size_t close = line.find('}', i);
      if (close == std::string_view::npos) return;
      i = close + 1;
    }
    const std::string_view key = line.substr(key_start, i - key_start);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t op = 0;
    // The two-character operators are tried before "=". Otherwise "==" would match as "=", the
    // second sign would stand where the value's quote must be, and the line would be given up.
    for (const std::string_view candidate : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (line.substr(i, candidate.size()) == candidate) {
        op = candidate.size();
        break;
      }
    }
    if (op == 0) return;
    i += op;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The "e" counts as a prefix only directly before the quote; stepping over it leaves `i` on
    // the quote in both forms.
    const bool escapes = i + 1 < line.size() && line[i] == 'e' && line[i + 1] == '"';
    if (escapes) ++i;
    if (i >= line.size() || line[i] != '"') return;
    // A backslash takes the next character with it, so \" does not end the value. That step can
    // carry `j` past the end, which the test after the loop treats like a missing closing quote.
    size_t j = i + 1;
    while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
    if (j >= line.size()) return;
    std::string value = udev_value(line.substr(i + 1, j - i - 1), escapes);
    i = j + 1;
    // The operator plays no part: PROGRAM=="..." runs its command just as RUN+="..." does.
    // RUN{builtin} is not in the list, as it starts no outside program.
    const bool runs = key == "RUN" || key == "RUN{program}" || key == "PROGRAM" || key == "IMPORT{program}";
    if (runs) commands.emplace_back(std::string(key), std::string(value));
  }
  // The commands of one rule share the line range of the whole joined rule, not the line each
  // stood on.
  for (auto& [key, value] : commands) out.add(first, last, std::move(value), CodeKind::shell, key);
}

void read_udev_rules(std::span<const std::string_view> lines, Collector& out) {
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = trim_blanks(lines[n]);
    if (line.empty() || line[0] == '#') continue;
    const size_t first = n;
    std::string joined;
    while (line.ends_with('\\') && n + 1 < lines.size()) {
      // No blank is put in at the join, unlike in a unit. The next line has lost its leading
      // blanks, so two words stay apart only by a blank written before the backslash.
      joined += line.substr(0, line.size() - 1);
      line = trim_blanks(lines[++n]);
    }
    joined += line;
    read_udev_line(joined, first + 1, n + 1, out);
  }
}

// ---- CMake ----------------------------------------------------------------------

struct CmakeCall {
  std::string name;  // lower case, as CMake compares them
  size_t line = 0;
  size_t last_line = 0;
  // In order, without their quotes or bracket marks, so a quoted "COMMAND" and a bare one look the
  // same here. Brackets nested in a call are arguments of their own.
  std::vector<std::string> arguments;
};

// Reads CMake's command invocations: NAME(ARGUMENTS), with its comments
// (# and #[[...]]), quoted arguments, bracket arguments ([=[...]=]) and
// nested brackets, calling `found` for each one.
class CmakeReader {
 public:
  explicit CmakeReader(std::string_view text) : s_(text) {}

  // Between calls the text is passed over one character at a time. A name counts as a call only
  // when "(" follows, with nothing but blanks or tabs between.
  template <typename Found>
  void run(Found found) {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '#') {
        skip_comment();
      } else if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_') {
        CmakeCall call;
        call.line = line_;
        const size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) != 0 || s_[i_] == '_'))
          ++i_;
        for (const char n : s_.substr(start, i_ - start)) {
          call.name += static_cast<char>(std::tolower(static_cast<unsigned char>(n)));
        }
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
        if (i_ < s_.size() && s_[i_] == '(') {
          ++i_;
          // Comes back with `i_` past the closing bracket, so line_ is then the call's last line.
          // A call that is not closed ends with the text and is still handed to `found` with the
          // arguments read so far.
          read_arguments(call);
          call.last_line = line_;
          found(call);
        }
      } else {
        advance();
      }
    }
  }

 private:
  // Counts the line as it steps, which a bare ++i_ does not.
  void advance() {
    if (s_[i_] == '\n') ++line_;
    ++i_;
  }

  // The length of "[==[" at i_ (the opening of a bracket form), or 0.
  size_t bracket_open_length(size_t at) const {
    // "[[" gives 2, "[==[" gives 4, and "[=x" gives 0. The position may lie past the end, as
    // skip_comment asks about the character after a "#" that can be the last one.
    if (at >= s_.size() || s_[at] != '[') return 0;
    size_t j = at + 1;
    while (j < s_.size() && s_[j] == '=') ++j;
    return j < s_.size() && s_[j] == '[' ? j - at + 1 : 0;
  }

  // Reads a bracket form opened at i_ by `open` characters; its text.
  std::string_view read_bracket(size_t open) {
    // The length is two brackets and the signs between them, so 4 gives "]==]". The closing form
    // must have the same number of signs: "]]" inside [=[...]=] is plain text.
    const std::string close = "]" + std::string(open - 2, '=') + "]";
    const size_t start = i_ + open;
    size_t end = s_.find(close, start);
    // Without a closing form the rest of the text belongs to it; the cap in the loop below then
    // keeps `i_` inside the text.
    if (end == std::string_view::npos) end = s_.size();
    while (i_ < std::min(end + close.size(), s_.size())) advance();
    return s_.substr(start, end - start);
  }

  void skip_comment() {
    // "#[[" or "#[=[" opens a comment that can span lines and can end in the middle of one, with
    // code after it. Other comments stop before the newline, which is left for the caller to step
    // over and count.
    const size_t open = bracket_open_length(i_ + 1);
    if (open != 0) {
      ++i_;
      read_bracket(open);
      return;
    }
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  // Starts just after the opening bracket.
  void read_arguments(CmakeCall& call) {
    // Counts the inner brackets that are open, so that a ")" closing one of them does not end the
    // call.
    size_t nesting = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else if (c == '#') {
        skip_comment();
      } else if (c == ')') {
        ++i_;
        if (nesting == 0) return;
        --nesting;
        call.arguments.emplace_back(")");
      } else if (c == '(') {
        ++i_;
        ++nesting;
        call.arguments.emplace_back("(");
      } else if (c == '"') {
        call.arguments.push_back(read_quoted());
      } else if (const size_t open = bracket_open_length(i_); open != 0) {
        call.arguments.emplace_back(read_bracket(open));
      } else {
        call.arguments.push_back(read_unquoted());
      }
    }
  }

  // Variable references such as ${X} are not resolved but stay in the text as written.
  std::string read_quoted() {
    std::string out;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      // Stepping with advance() keeps the line count right when the escaped character is a
      // newline.
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        advance();
        const char e = s_[i_];
        if (e == 'n') {
          out += '\n';
        } else if (e == 't') {
          out += '\t';
        } else if (e == '\n') {
          // a continued line: nothing
        } else {
          out += e;
        }
      } else {
        out += s_[i_];
      }
      advance();
    }
    // Steps over the closing quote, which is missing when the text ends inside the argument.
    if (i_ < s_.size()) ++i_;
    return out;
  }

  std::string read_unquoted() {
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ')' || c == '#') break;
      if (c == '"' && out.empty()) break;
      if (c == '\\' && i_ + 1 < s_.size()) {
        ++i_;
        out += s_[i_] == ';' ? std::string("\\;") : std::string(1, s_[i_]);
        ++i_;
        continue;
      }
      out += c;
      ++i_;
    }
    if (out.empty()) ++i_;  // a character that starts nothing
    return out;
  }

  std::string_view s_;
  size_t i_ = 0;
  size_t line_ = 1;
};

// The words that end a COMMAND's arguments, per call.
constexpr std::array<std::string_view, 20> EXECUTE_PROCESS_KEYWORDS = {"COMMAND",
                                                                       "WORKING_DIRECTORY",
                                                                       "TIMEOUT",
                                                                       "RESULT_VARIABLE",
                                                                       "RESULTS_VARIABLE",
                                                                       "OUTPUT_VARIABLE",
                                                                       "ERROR_VARIABLE",
                                                                       "INPUT_FILE",
                                                                       "OUTPUT_FILE",
                                                                       "ERROR_FILE",
                                                                       "OUTPUT_QUIET",
                                                                       "ERROR_QUIET",
                                                                       "COMMAND_ECHO",
                                                                       "OUTPUT_STRIP_TRAILING_WHITESPACE",
                                                                       "ERROR_STRIP_TRAILING_WHITESPACE",
                                                                       "ENCODING",
                                                                       "ECHO_OUTPUT_VARIABLE",
                                                                       "ECHO_ERROR_VARIABLE",
                                                                       "COMMAND_ERROR_IS_FATAL",
                                                                       "ERROR_QUIET"};
// One list serves both custom calls, so a word that belongs to one of them, such as ALL or
// PRE_LINK, also ends a command in the other.
constexpr std::array<std::string_view, 25> CUSTOM_COMMAND_KEYWORDS = {"COMMAND",
                                                                      "OUTPUT",
                                                                      "MAIN_DEPENDENCY",
                                                                      "DEPENDS",
                                                                      "BYPRODUCTS",
                                                                      "IMPLICIT_DEPENDS",
                                                                      "WORKING_DIRECTORY",
                                                                      "COMMENT",
                                                                      "DEPFILE",
                                                                      "JOB_POOL",
                                                                      "JOB_SERVER_AWARE",
                                                                      "VERBATIM",
                                                                      "APPEND",
                                                                      "USES_TERMINAL",
                                                                      "COMMAND_EXPAND_LISTS",
                                                                      "DEPENDS_EXPLICIT_ONLY",
                                                                      "CODEGEN",
                                                                      "TARGET",
                                                                      "PRE_BUILD",
                                                                      "PRE_LINK",
                                                                      "POST_BUILD",
                                                                      "ALL",
                                                                      "SOURCES",
                                                                      "OUTPUT_VARIABLE",
                                                                      "ARGS"};

// A CMake argument as one bash word: bare when plain, else in single quotes.
std::string shell_word(std::string_view word) {
  // An empty word needs its own test, since all_of is true for it; unquoted it would vanish from
  // the command line. "$" is not among the plain characters, so "${X}" is quoted and bash does not
  // expand it.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("_./:=@%+,-^~").find(c) != std::string_view::npos;
  });
  return plain ? std::string(word) : shell_quote(word);
}

// The COMMAND groups of a call, each as one bash command line.
// Without VERBATIM the build tool's shell reads a custom command's line,
// so its operators work there as in a shell.
constexpr std::array<std::string_view, 9> SHELL_OPERATORS = {"|",  "||", "&&", ";",   ">",
                                                             ">>", "<",  "2>", "2>&1"};

std::string custom_word(std::string_view word) {
  // The operator must be the whole argument: "&&" joins two commands, while "a&&b" is quoted as
  // one word.
  return one_of(word, SHELL_OPERATORS) ? std::string(word) : shell_word(word);
}

// A keyword closes the group being gathered, and arguments count only after COMMAND.
// execute_process(COMMAND a b COMMAND c TIMEOUT 5) gives "a b" and "c", and the 5 is passed over.
std::vector<std::string> command_groups(const CmakeCall& call, Words keywords, bool first_group_bare,
                                        bool through_shell) {
  std::vector<std::string> groups;
  std::string current;
  bool in_command = false;
  size_t i = 0;
  if (first_group_bare) {
    // add_custom_target(NAME [ALL] COMMAND...): the first command may come
    // without the word COMMAND.
    i = 1;
    // For add_custom_target(t ALL echo hi DEPENDS x) reading starts at "echo", and DEPENDS ends
    // the group, which gives "echo hi".
    if (i < call.arguments.size() && call.arguments[i] == "ALL") ++i;
    in_command = true;
  }
  const auto close = [&] {
    // Keywords in a row, or a target without a command, leave `current` empty; no empty group
    // comes of it, which would put a stray separator into the joined line.
    if (!current.empty()) groups.push_back(current);
    current.clear();
  };
  for (; i < call.arguments.size(); ++i) {
    const std::string& arg = call.arguments[i];
    if (one_of(arg, keywords)) {
      close();
      in_command = arg == "COMMAND";
      continue;
    }
    if (!in_command) continue;
    if (!current.empty()) current += ' ';
    current += through_shell ? custom_word(arg) : shell_word(arg);
  }
  // The last group has no keyword after it to close it.
  close();
  return groups;
}

void read_cmake(std::string_view text, Collector& out) {
  // A call becomes one piece, its commands joined by the separator that tells bash how they run
  // together.
  CmakeReader(text).run([&](const CmakeCall& call) {
    std::string joined;
    const auto join = [&](const std::vector<std::string>& groups, std::string_view separator) {
      for (const auto& group : groups) {
        if (!joined.empty()) joined += separator;
        joined += group;
      }
    };
    if (call.name == "execute_process") {
      join(command_groups(call, EXECUTE_PROCESS_KEYWORDS, false, false),
           " | ");  // its commands are a pipeline
    } else if (call.name == "add_custom_command") {
      // The commands run one after another, so "; " keeps them apart without making one the input
      // of the next.
      join(command_groups(call, CUSTOM_COMMAND_KEYWORDS, false, true), "; ");
    } else if (call.name == "add_custom_target") {
      join(command_groups(call, CUSTOM_COMMAND_KEYWORDS, true, true), "; ");
    } else if (call.name == "exec_program" && !call.arguments.empty()) {
      // exec_program(PROGRAM [DIR] [ARGS "words"]): its ARGS go to a shell as written.
      joined = shell_word(call.arguments[0]);
      for (size_t i = 1; i < call.arguments.size(); ++i) {
        // Skips an optional directory, which is no word of the command.
        if (call.arguments[i] != "ARGS") continue;
        for (size_t j = i + 1; j < call.arguments.size() && call.arguments[j] != "OUTPUT_VARIABLE" &&
                               call.arguments[j] != "RETURN_VALUE";
             ++j) {
          joined += ' ';
          joined += call.arguments[j];
        }
        break;
      }
    } else {
      // Other calls run no command that is read here.
      return;
    }
    out.add(call.line, call.last_line, std::move(joined), CodeKind::shell, call.name);
  });
}

// ---- package.json -----------------------------------------------------------------

// Walks a JSON text that the JSON library has accepted, to find where
// each script stands: the library keeps no positions, and npm runs every
// copy of a key that a text repeats as its last one, so each is read.
class PackageJsonReader {
 public:
  explicit PackageJsonReader(std::string_view text) : s_(text) {}

  // Looks at "scripts" in the outermost object alone; one deeper down is passed over with the
  // value that holds it.
  void run(Collector& out) {
    skip_space();
    if (i_ >= s_.size() || s_[i_] != '{') return;
    members([&](std::string_view key) {
      if (key == "scripts" && i_ < s_.size() && s_[i_] == '{') {
        members([&](std::string_view name) {
          // Asked before the string is read, since that moves `i_`. JSON allows no raw newline in
          // a string, so the value's first and last line are the same.
          const size_t line = line_at(i_);
          if (i_ < s_.size() && s_[i_] == '"') {
            const std::string value = decode(string_token());
            out.add(line, line, value, CodeKind::shell, name);
          } else {
            skip_value();
          }
        });
      } else {
        skip_value();
      }
    });
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])) != 0) ++i_;
  }

  size_t line_at(size_t pos) {
    // Goes on from the last position asked, so the whole walk counts the text once. Positions must
    // not go backwards: an earlier one would get the later line.
    for (; counted_ < pos && counted_ < s_.size(); ++counted_) line_ += s_[counted_] == '\n' ? 1 : 0;
    return line_;
  }

  // The token keeps its quotes, because decode() parses it as a JSON text of its own.
  std::string_view string_token() {
    const size_t start = i_;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    // A backslash at the end can step past the text; the cap keeps the position valid for substr.
    i_ = std::min(i_ + 1, s_.size());
    return s_.substr(start, i_ - start);
  }

  static std::string decode(std::string_view token) {
    // The last argument turns exceptions off: a token that does not parse gives a value that is no
    // string, and so an empty result.
    const auto value = nlohmann::json::parse(token, nullptr, false);
    return value.is_string() ? value.get<std::string>() : std::string();
  }

  void skip_value() {
    skip_space();
    if (i_ >= s_.size()) return;
    if (s_[i_] == '"') {
      string_token();
      return;
    }
    if (s_[i_] == '{' || s_[i_] == '[') {
      // One counter for both kinds of bracket is enough, since the library has already found them
      // well paired. Strings are passed whole, so the "}" in {"a": ["}"]} is not counted.
      size_t depth = 0;
      while (i_ < s_.size()) {
        const char c = s_[i_];
        if (c == '"') {
          string_token();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++i_;
        if (depth == 0) return;
      }
      return;
    }
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
  }

  // Each member of the object at i_: `each` is called with the key's text
  // and i_ at the value, and leaves i_ after it.
  template <typename Each>
  void members(Each each) {
    // Steps over the opening brace, so `i_` must stand on one.
    ++i_;
    while (true) {
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '"') break;
      const std::string key = decode(string_token());
      skip_space();
      if (i_ >= s_.size() || s_[i_] != ':') break;
      ++i_;
      skip_space();
      // `each` must read or skip the value. If `i_` stayed on it, the next turn could take a
      // string value for a key or end the object too early.
      each(key);
      skip_space();
      if (i_ < s_.size() && s_[i_] == ',') ++i_;
    }
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
  size_t counted_ = 0;
  size_t line_ = 1;
};

void read_package_json(std::string_view text, Collector& out) {
  // npm refuses a package.json that is not JSON, and runs none of it.
  if (!read_json(text, 256)) return;
  // The reader follows quotes, brackets and commas and does not check the grammar itself, so it
  // depends on the test above having passed.
  PackageJsonReader(text).run(out);
}

// npm's own scripts, which it runs itself around an install or a pack.
constexpr std::array<std::string_view, 14> NPM_LIFECYCLE_SCRIPTS = {
    "preinstall", "install",  "postinstall",  "prepare",   "preprepare",    "postprepare",  "prepublish",
    "prepack",    "postpack", "preuninstall", "uninstall", "postuninstall", "dependencies", "prepublishOnly"};

// A patch holds only parts of a package.json: each added line that sets
// one of npm's lifecycle scripts ("postinstall": "...") is read alone.
void read_package_json_lines(std::span<const std::string_view> lines, Collector& out) {
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = trim_blanks(lines[n]);
    // The comma between members must go, as JSON allows none before a closing brace.
    if (line.ends_with(',')) line.remove_suffix(1);
    // Braces make an object of the line: "postinstall": "node x.js" parses as one member. A line
    // such as "scripts": { does not parse and is passed over, and an empty line gives an object of
    // size 0.
    const auto member = nlohmann::json::parse("{" + std::string(line) + "}", nullptr, false);
    if (!member.is_object() || member.size() != 1) continue;
    // The member's own iterator: the key of items()' proxy lives no longer than the proxy.
    const auto first = member.begin();
    const std::string& key = first.key();
    const auto& value = first.value();
    // The line does not show which object it stands in, and "version": "1.0" parses just as well.
    // Asking for the names that npm runs by itself keeps such members out.
    if (value.is_string() && one_of(key, NPM_LIFECYCLE_SCRIPTS)) {
      out.add(n + 1, n + 1, value.get<std::string>(), CodeKind::shell, key);
    }
  }
}

// ---- Which format ---------------------------------------------------------------------

enum class Format : std::uint8_t { none, desktop, unit, pacman_hook, udev, cmake, package_json, patch };

constexpr std::array<std::string_view, 10> UNIT_SUFFIXES = {
    ".service", ".socket", ".mount", ".swap", ".path", ".timer", ".target", ".automount", ".slice", ".scope"};

// The order matters, as the first match wins. `bytes` may be empty, as read_patched_file passes
// it, and then the name alone decides.
Format format_of(std::string_view path, std::string_view bytes) {
  const std::string_view name = base_name(path);
  const std::string_view made = without_template_suffix(name);
  // Before the other suffixes, and on the name as it stands: the text of "x.service.patch" is a
  // patch and not a unit.
  if (name.ends_with(".patch") || name.ends_with(".diff")) return Format::patch;
  if (made.ends_with(".desktop")) return Format::desktop;
  for (const auto suffix : UNIT_SUFFIXES) {
    if (made.ends_with(suffix)) return Format::unit;
    // A drop-in: NAME.service.d/override.conf
    if (name.ends_with(".conf") && path.find(std::string(suffix) + ".d/") != std::string_view::npos) {
      return Format::unit;
    }
  }
  if (made.ends_with(".hook")) return Format::pacman_hook;
  if (made.ends_with(".rules")) return Format::udev;
  if (made == "CMakeLists.txt" || made.ends_with(".cmake")) return Format::cmake;
  if (name == "package.json") return Format::package_json;
  // Last, for a patch whose name does not say so. "--- " alone could open other texts, so a "+++ "
  // line has to follow it.
  if (bytes.starts_with("diff --git ") ||
      (bytes.starts_with("--- ") && bytes.find("\n+++ ") != std::string_view::npos)) {
    return Format::patch;
  }
  return Format::none;
}

// `text` and `lines` must hold the same content, since readers of either kind give line numbers in
// it. CMake and a whole package.json need the text, because their calls and objects run across
// lines.
void read_format(Format format, std::string_view text, std::span<const std::string_view> lines, bool whole,
                 Collector& out) {
  switch (format) {
    case Format::desktop: read_desktop_entry(lines, out); break;
    case Format::unit: read_unit(lines, out); break;
    case Format::pacman_hook: read_pacman_hook(lines, out); break;
    case Format::udev: read_udev_rules(lines, out); break;
    case Format::cmake: read_cmake(text, out); break;
    case Format::package_json:
      // A package.json cut at the size limit is no longer valid JSON and would be refused whole,
      // so it is read line by line like the one in a patch.
      if (whole) {
        read_package_json(text, out);
      } else {
        read_package_json_lines(lines, out);
      }
      break;
    // embedded_code sends a patch to read_patch itself, and a patch inside a patch is not entered.
    case Format::patch:
    case Format::none: break;
  }
}

// ---- Patches ----------------------------------------------------------------------

// The file a patch's "+++ " line names, without git's "b/" and a date.
std::string_view patched_path(std::string_view line) {
  // The caller has tested for "+++ ", so four characters are there to skip: "+++ b/src/a.sh" gives
  // "src/a.sh".
  std::string_view path = line.substr(4);
  const size_t tab = path.find('\t');
  if (tab != std::string_view::npos) path = path.substr(0, tab);
  path = trim_blanks(path);
  // A deleted file has no new side; the empty path makes read_patched_file leave it out.
  if (path == "/dev/null") return {};
  if (path.starts_with("b/")) path.remove_prefix(2);
  return path;
}

// "@@ -a,b +c,d @@": the counts of old and new lines (1 when left out)
// and where the new lines start.
bool hunk_counts(std::string_view line, size_t& old_count, size_t& new_count, size_t& new_start) {
  // Reads the digits at `at` and moves it past them; false when there are none. It stops after
  // nine digits, so the value cannot overflow.
  const auto number = [&](size_t& at, size_t& value) {
    const size_t start = at;
    value = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) != 0 && at - start < 9) {
      value = value * 10 + static_cast<size_t>(line[at++] - '0');
    }
    return at > start;
  };
  // Skips "@@ ", which the caller has tested. "@@ -5 +7,2 @@" gives an old count of 1, a new start
  // of 7 and a new count of 2.
  size_t at = 3;
  if (at >= line.size() || line[at] != '-') return false;
  ++at;
  size_t old_start = 0;
  if (!number(at, old_start)) return false;
  old_count = 1;
  if (at < line.size() && line[at] == ',') {
    ++at;
    if (!number(at, old_count)) return false;
  }
  if (line.substr(at, 2) != " +") return false;
  at += 2;
  if (!number(at, new_start)) return false;
  new_count = 1;
  if (at < line.size() && line[at] == ',') {
    ++at;
    if (!number(at, new_count)) return false;
  }
  return true;
}

// One patched file's new side: its lines as the patch gives them, each
// with its line in the patch and whether the patch adds it.
struct PatchedFile {
  // Empty before the first "+++ " line, and for a file that the patch deletes.
  std::string_view path;
  std::string_view first_line;  // the file's first line, when a hunk starts there
  // This and the next two run in step: index k tells of the same line in all three, so whatever is
  // added to one must be added to the others.
  std::vector<std::string_view> lines;
  std::vector<size_t> patch_line;
  std::vector<bool> added;
};

void read_patched_file(const PatchedFile& file, Collector& out) {
  if (file.path.empty() || file.lines.empty()) return;
  const std::optional<CodeKind> program = program_kind(file.path, file.first_line);
  if (program) {
    // A program: each run of added lines, read on its own.
    for (size_t k = 0; k < file.lines.size();) {
      if (!file.added[k]) {
        ++k;
        continue;
      }
      std::string text;
      const size_t first = k;
      while (k < file.lines.size() && file.added[k] &&
             (k == first || file.patch_line[k] == file.patch_line[k - 1] + 1)) {
        if (k != first) text += '\n';
        text += file.lines[k];
        ++k;
      }
      out.add(file.patch_line[first], file.patch_line[k - 1], std::move(text), *program, "+");
    }
    return;
  }
  const Format format = format_of(file.path, {});
  if (format == Format::none || format == Format::patch) return;
  std::string text;
  for (const auto line : file.lines) {
    text += line;
    text += '\n';
  }
  // A collector of its own, because these pieces carry lines of the rebuilt text; they must be
  // sifted and mapped back before they go into `out`.
  Collector found;
  read_format(format, text, file.lines, false, found);
  // The pieces that hold an added line, their lines those of the patch.
  std::vector<size_t> added_before(file.lines.size() + 1, 0);
  for (size_t k = 0; k < file.lines.size(); ++k)
    added_before[k + 1] = added_before[k] + (file.added[k] ? 1 : 0);
  for (auto& piece : found.code) {
    const size_t first = piece.line - 1;
    const size_t last = std::min(piece.last_line, file.lines.size()) - 1;
    // A command that stands unchanged in the context is not the patch's doing. One added line is
    // enough to keep a continued command, and then it is kept whole.
    if (added_before[last + 1] == added_before[first]) continue;
    out.add(file.patch_line[first], file.patch_line[last], std::move(piece.text), piece.kind, piece.key);
  }
  // Pieces lost in the inner collector are lost to the whole reading as well.
  out.full |= found.full;
}

void read_patch(std::span<const std::string_view> lines, Collector& out) {
  PatchedFile file;
  // The state is reset after reading, so lines and the first line of one file do not reach the
  // next.
  const auto flush = [&] {
    read_patched_file(file, out);
    file = PatchedFile{};
  };
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    // Seen only between hunks, as the loop below uses up a hunk's lines by count. An added line
    // whose own text starts with "++ " is therefore not taken for the header of a new file.
    if (line.starts_with("+++ ")) {
      flush();
      file.path = patched_path(line);
      continue;
    }
    size_t old_left = 0;
    size_t new_left = 0;
    size_t new_start = 0;
    if (!line.starts_with("@@ ") || !hunk_counts(line, old_left, new_left, new_start)) continue;
    // Hunks are kept apart by an empty line, so no line runs into the next hunk.
    file.lines.emplace_back();
    // The separator stands for no line of the file, so it gets the line of the hunk's header and
    // is not marked as added.
    file.patch_line.push_back(n + 1);
    file.added.push_back(false);
    bool at_start = new_start <= 1;
    // The header's counts say where the hunk ends, not the look of the lines.
    while ((old_left > 0 || new_left > 0) && n + 1 < lines.size()) {
      const std::string_view body = lines[n + 1];
      // An empty line is taken as an empty context line whose leading blank was lost.
      const char mark = body.empty() ? ' ' : body[0];
      if (mark == '\\') {
        ++n;
        continue;
      }
      // The hunk is shorter than its header says. `n` has not moved yet, so the outer loop sees
      // this line again and can take it as a header.
      if (mark != ' ' && mark != '+' && mark != '-') break;
      ++n;
      if (mark == '-') {
        // A removed line is on the old side alone, so it is counted but not kept; the guard stops
        // the unsigned count from wrapping when a hunk holds more than it promised.
        if (old_left > 0) --old_left;
        continue;
      }
      if (mark == ' ' && old_left > 0) --old_left;
      if (new_left > 0) --new_left;
      std::string_view text = body.empty() ? body : body.substr(1);
      if (text.ends_with('\r')) text.remove_suffix(1);
      if (at_start) file.first_line = text;
      at_start = false;
      file.lines.push_back(text);
      file.patch_line.push_back(n + 1);
      file.added.push_back(mark == '+');
    }
  }
  // The last file has no header after it to set this off.
  flush();
}

// The program a "#!" line names: its last part, or what env runs.
std::string_view shebang_program(std::string_view first_line) {
  if (!first_line.starts_with("#!")) return {};
  std::vector<std::string_view> words;
  std::string_view rest = first_line.substr(2);
  // Eight words are enough to get past env's options and settings, and they bound the work on a
  // long first line.
  while (words.size() < 8) {
    const size_t start = rest.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    rest = rest.substr(start);
    const size_t end = rest.find_first_of(" \t\r");
    words.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest = rest.substr(end);
  }
  if (words.empty()) return {};
  std::string_view program = base_name(words[0]);
  if (program == "env") {
    // Cleared first, so env with nothing to run gives an empty name and not "env".
    program = {};
    for (size_t k = 1; k < words.size(); ++k) {
      // Options and NAME=VALUE settings come before the program: "#!/usr/bin/env -S python3 -u"
      // gives "python3", and "env A=1 perl" gives "perl".
      if (words[k].starts_with('-') || words[k].find('=') != std::string_view::npos) continue;
      program = base_name(words[k]);
      break;
    }
  }
  return program;
}

}  // namespace

// An empty result stands for shell code, which callers read with the bash reader and not as an
// interpreter's program.
std::optional<Interpreter> interpreter_of(CodeKind kind) {
  switch (kind) {
    case CodeKind::python: return Interpreter::python;
    case CodeKind::perl: return Interpreter::perl;
    case CodeKind::ruby: return Interpreter::ruby;
    case CodeKind::node: return Interpreter::node;
    case CodeKind::shell: break;
  }
  return std::nullopt;
}

std::optional<CodeKind> program_kind(std::string_view path, std::string_view first_line) {
  static constexpr std::array<std::string_view, 8> shells = {"sh",  "bash", "dash", "ash",
                                                             "zsh", "ksh",  "mksh", "busybox"};
  // The "#!" line goes before the extension: "x.py" that starts with "#!/bin/sh" is shell. A
  // program that is not known here decides nothing, and the extension is asked next.
  const std::string_view program = shebang_program(first_line);
  if (one_of(program, shells)) return CodeKind::shell;
  if (const auto interpreter = interpreter_named(program)) {
    switch (*interpreter) {
      case Interpreter::python: return CodeKind::python;
      case Interpreter::perl: return CodeKind::perl;
      case Interpreter::ruby: return CodeKind::ruby;
      case Interpreter::node: return CodeKind::node;
    }
  }
  const std::string_view name = without_template_suffix(base_name(path));
  // Only what follows the last dot counts. A name without a dot has no extension, so it is known
  // by its "#!" line or not at all, PKGBUILD apart.
  const size_t dot = name.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  static constexpr std::array<std::string_view, 6> shell_extensions = {"sh",  "bash", "install",
                                                                       "zsh", "ksh",  "dash"};
  if (name == "PKGBUILD" || one_of(extension, shell_extensions)) return CodeKind::shell;
  if (extension == "py") return CodeKind::python;
  if (extension == "pl" || extension == "pm") return CodeKind::perl;
  if (extension == "rb") return CodeKind::ruby;
  if (extension == "js" || extension == "mjs" || extension == "cjs") return CodeKind::node;
  return std::nullopt;
}

EmbeddedScan embedded_code(std::string_view path, std::string_view bytes) {
  EmbeddedScan scan;
  const Format format = format_of(path, bytes);
  if (format == Format::none) return scan;
  // A file of exactly the limit is still read whole.
  if (bytes.size() > EMBEDDED_FILE_LIMIT) {
    // Only whole lines of what fits are read.
    const size_t last_break = bytes.rfind('\n', EMBEDDED_FILE_LIMIT);
    // Half a line could read as another command than the one in the file. With no line break up to
    // the limit nothing is left to read, and the cleared flag tells the caller so.
    bytes = bytes.substr(0, last_break == std::string_view::npos ? 0 : last_break + 1);
    scan.read_whole = false;
  }
  const std::vector<std::string_view> lines = lines_of(bytes);
  Collector out;
  if (format == Format::patch) {
    read_patch(lines, out);
  } else {
    read_format(format, bytes, lines, scan.read_whole, out);
  }
  scan.code = std::move(out.code);
  // Either limit is enough to make the reading incomplete; the pieces found until then are still
  // handed back.
  scan.read_whole = scan.read_whole && !out.full;
  return scan;
}

}  // namespace zek
