/*
 * Undoes bash's quoting and works out its expansions on plain text, keeping no state between calls
 * and not knowing which variable holds what. A ${...} takes two steps: parameter_expansion splits
 * it into name, operation and operand, then apply_operation takes that together with the value the
 * caller found, unescapes a pattern and leaves globs to glob_matches. printf_output decodes its
 * escapes through ansi_c. An empty optional means that the result can't be told from the text
 * given, which a caller must keep apart from an empty string.
 */
#include "scan/words.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

#include "text.h"

namespace zek::scan {

std::string ansi_c(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char c = body[++i];
    // Reads up to `most` digits after body[i] and leaves i on the last one taken, so that the
    // outer loop's ++i goes on behind them. The first character that is no digit of `base` ends
    // the number: \x4g takes the 4, and the g is copied next.
    const auto digits = [&](size_t most, int base) {
      unsigned value = 0;
      size_t taken = 0;
      while (taken < most && i + 1 < body.size()) {
        const auto next = static_cast<unsigned char>(body[i + 1]);
        int digit = -1;
        if (std::isdigit(next))
          digit = next - '0';
        else if (base == 16 && std::isxdigit(next))
          digit = std::tolower(next) - 'a' + 10;
        if (digit < 0 || digit >= base) break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        ++i;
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
      case 'x': out.push_back(static_cast<char>(digits(2, 16))); break;
      case 'u':
      case 'U': append_utf8(out, static_cast<char32_t>(digits(c == 'u' ? 4 : 8, 16))); break;
      // Up to three more digits may follow the zero, the form echo -e and %b use: \0101 gives 'A'.
      case '0': out.push_back(static_cast<char>(digits(3, 8))); break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // The digit already in c belongs to the number, so i steps back for `digits` to read it
        // again: \101 is 1*64 + 0*8 + 1 = 65, an 'A'.
        --i;
        out.push_back(static_cast<char>(digits(3, 8)));
        break;
      }
      default: out.push_back(c);
    }
  }
  return out;
}

std::string unescaped(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    // A last backslash has no character after it and is kept.
    if (word[i] == '\\' && i + 1 < word.size()) {
      ++i;
      if (word[i] == '\n') continue;
    }
    out.push_back(word[i]);
  }
  return out;
}

// Only before a dollar sign, a backtick, a double quote, a backslash or a newline does the
// backslash go. Elsewhere it is text: \d stays two characters here, where `unescaped` leaves one.
std::string unescaped_in_quotes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() &&
        std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
      ++i;
      if (text[i] == '\n') continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Digits count as name characters, so ${1} is read with the name 1, while ${@} has no name and
// gives nothing. ${arr[2]%.gz} comes out as name arr, element 2, operation % and operand .gz.
std::optional<ParameterExpansion> parameter_expansion(std::string_view raw) {
  if (!raw.starts_with("${") || !raw.ends_with("}")) return std::nullopt;
  std::string_view body = raw.substr(2, raw.size() - 3);
  ParameterExpansion expansion;
  if (body.starts_with("!")) {
    expansion.indirect = true;
    body.remove_prefix(1);
  } else if (body.starts_with("#") && body.size() > 1) {
    // A lone # is the count of arguments, not a length: it keeps its place in `body` and is
    // refused below for want of a name.
    expansion.length = true;
    body.remove_prefix(1);
  }
  size_t end = 0;
  while (end < body.size() && (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '_'))
    ++end;
  if (end == 0) return std::nullopt;
  expansion.name = std::string(body.substr(0, end));
  body.remove_prefix(end);
  if (body.starts_with("[")) {
    const size_t close = body.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view index = body.substr(1, close - 1);
    if (index == "@" || index == "*") {
      expansion.all_fields = true;
    } else if (!index.empty() && index.size() <= 6 && std::all_of(index.begin(), index.end(), [](char c) {
                 return std::isdigit(static_cast<unsigned char>(c));
               })) {
      // The limit of six digits above keeps stoul from throwing, which nothing here would catch.
      expansion.element = static_cast<size_t>(std::stoul(std::string(index)));
    }
    body.remove_prefix(close + 1);
  }
  // Two-character operations must stand before their first character alone, as the first match
  // wins: with ":" tried first, ${v:-x} would be a substring at offset "-x" instead of a default.
  for (const std::string_view operation : {",,", "^^", "//", "##", "%%", ":-", ":=", ":+", ":?", ",", "^",
                                           "/", "#", "%", ":", "-", "=", "+", "?"}) {
    if (body.starts_with(operation)) {
      expansion.operation = std::string(operation);
      expansion.operand = std::string(body.substr(operation.size()));
      return expansion;
    }
  }
  if (!body.empty()) return std::nullopt;
  return expansion;
}

namespace {

// The longest or shortest prefix or suffix of `value` matching `pattern`.
std::string trimmed(const std::string& value, const std::string& pattern, bool prefix, bool longest) {
  const size_t n = value.size();
  if (!has_glob(pattern)) {
    // A plain text: one comparison, not a match at every length.
    if (prefix) return value.starts_with(pattern) ? value.substr(pattern.size()) : value;
    return value.ends_with(pattern) ? value.substr(0, n - pattern.size()) : value;
  }
  for (size_t k = 0; k <= n; ++k) {
    const size_t length = longest ? n - k : k;
    const std::string part = prefix ? value.substr(0, length) : value.substr(n - length);
    if (glob_matches(pattern, part)) return prefix ? value.substr(length) : value.substr(0, n - length);
  }
  return value;
}

}  // namespace

// Looks only at `length`, `operation` and `operand`: following an indirect name or picking an
// array's element has to happen before the call. A length is counted in bytes.
std::optional<std::string> apply_operation(const ParameterExpansion& expansion, const std::string& value) {
  const std::string& op = expansion.operation;
  if (expansion.length) return std::to_string(value.size());
  if (op.empty() || op == ":-" || op == "-" || op == ":=" || op == "=" || op == ":?" || op == "?")
    return value;
  // With a value set, these two give the operand's text and not the value, so there is nothing to
  // work out from `value`.
  if (op == ":+" || op == "+") return std::nullopt;
  if (op == ",," || op == ",") {
    std::string out = value;
    for (size_t i = 0; i < out.size() && (op == ",," || i == 0); ++i)
      out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
  }
  if (op == "^^" || op == "^") {
    std::string out = value;
    for (size_t i = 0; i < out.size() && (op == "^^" || i == 0); ++i)
      out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
  }
  if (op == "#" || op == "##") return trimmed(value, unescaped(expansion.operand), true, op == "##");
  if (op == "%" || op == "%%") return trimmed(value, unescaped(expansion.operand), false, op == "%%");
  if (op == "/" || op == "//") {
    // With no slash the whole operand is the pattern, since substr takes npos as "to the end", and
    // matches are deleted.
    const size_t slash = expansion.operand.find('/');
    const std::string pattern = unescaped(expansion.operand.substr(0, slash));
    const std::string replacement =
        slash == std::string::npos ? "" : unescaped(expansion.operand.substr(slash + 1));
    // An empty pattern would match everywhere without moving i, and the // loop below would never
    // end.
    if (pattern.empty()) return value;
    std::string out;
    bool replaced = false;
    if (!has_glob(pattern)) {
      // `replaced` stops the single form after its first match: a-b-c with - and _ gives a_b-c for
      // / and a_b_c for //.
      for (size_t i = 0; i < value.size();) {
        if ((!replaced || op == "//") && value.compare(i, pattern.size(), pattern) == 0) {
          out += replacement;
          i += pattern.size();
          replaced = true;
        } else {
          out.push_back(value[i++]);
        }
      }
      return out;
    }
    // A glob: each start tried against the lengths that are left, at most
    // a bounded text.
    if (value.size() > 512) return std::nullopt;
    for (size_t i = 0; i < value.size();) {
      size_t matched = 0;
      if (!replaced || op == "//") {
        // The longest match at a start wins, as in bash. Length 0 is not tried, so `matched` at 0
        // means no match and i moves on in both branches.
        for (size_t length = value.size() - i; length > 0; --length) {
          if (glob_matches(pattern, value.substr(i, length))) {
            matched = length;
            break;
          }
        }
      }
      if (matched > 0) {
        out += replacement;
        i += matched;
        replaced = true;
      } else {
        out.push_back(value[i++]);
      }
    }
    return out;
  }
  if (op == ":") {
    const size_t colon = expansion.operand.find(':');
    try {
      // stoll skips leading blanks, so the " -3" of ${v: -3} is read as -3: on abcdef the start is
      // 6 - 3 = 3, giving def. An offset that doesn't begin with a number, such as a variable's
      // name, throws and ends as nothing.
      const long long offset = std::stoll(expansion.operand.substr(0, colon));
      const size_t start = offset < 0 ? (static_cast<size_t>(-offset) > value.size()
                                             ? 0
                                             : value.size() - static_cast<size_t>(-offset))
                                      : std::min(value.size(), static_cast<size_t>(offset));
      if (colon == std::string::npos) return value.substr(start);
      const long long length = std::stoll(expansion.operand.substr(colon + 1));
      // Bash counts a negative length from the end of the value; that form is not worked out here.
      if (length < 0) return std::nullopt;
      return value.substr(start, static_cast<size_t>(length));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // The operations parameter_expansion can produce are all handled above. One added to its list
  // yields nothing until it gets a branch here.
  return std::nullopt;
}

// With an empty `ifs` only FIELD_SEPARATOR splits, which keeps an array's fields apart while their
// blanks stay. With a blank as `ifs`, "a  b" gives a and b, as a field is stored only once it
// holds a character.
std::vector<std::string> split_fields(std::string_view text, std::string_view ifs) {
  std::vector<std::string> fields;
  std::string field;
  bool have = false;
  for (const char c : text) {
    if (c == FIELD_SEPARATOR || ifs.find(c) != std::string_view::npos) {
      if (have) fields.push_back(field);
      field.clear();
      have = false;
      continue;
    }
    field.push_back(c);
    have = true;
  }
  if (have) fields.push_back(field);
  return fields;
}

// Only commas at depth 1 separate parts, so an inner group stays whole: a{b,c{d,e}}f gives abf and
// ac{d,e}f, and the second needs another call. An unclosed brace, or one with neither a comma nor
// a range, returns the word as it is.
std::vector<std::string> brace_expanded(const std::string& word) {
  const size_t open = word.find('{');
  if (open == std::string::npos) return {word};
  int depth = 0;
  size_t close = std::string::npos;
  std::vector<size_t> commas;
  for (size_t i = open; i < word.size(); ++i) {
    if (word[i] == '{') ++depth;
    if (word[i] == '}' && --depth == 0) {
      close = i;
      break;
    }
    if (word[i] == ',' && depth == 1) commas.push_back(i);
  }
  if (close == std::string::npos) return {word};
  const std::string before = word.substr(0, open);
  const std::string after = word.substr(close + 1);
  const std::string inner = word.substr(open + 1, close - open - 1);
  std::vector<std::string> parts;
  if (commas.empty()) {
    const size_t dots = inner.find("..");
    if (dots == std::string::npos) return {word};
    try {
      // stoi throws on letters and on numbers too large for an int, and the word then stays
      // unexpanded. The range also runs downwards: {3..1} gives 3, 2, 1.
      const int from = std::stoi(inner.substr(0, dots));
      const int to = std::stoi(inner.substr(dots + 2));
      for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) {
        parts.push_back(std::to_string(i));
        // Caps what one short word can grow to: the loop ends once 65 numbers are made.
        if (parts.size() > 64) break;
      }
    } catch (const std::exception&) {
      return {word};
    }
  } else {
    size_t start = open + 1;
    for (const size_t comma : commas) {
      parts.push_back(word.substr(start, comma - start));
      start = comma + 1;
    }
    // The last part has no comma after it. Empty parts are kept, so a{,b} gives a and ab.
    parts.push_back(word.substr(start, close - start));
  }
  std::vector<std::string> words;
  words.reserve(parts.size());
  for (const std::string& part : parts) {
    std::string made = before;
    made += part;
    made += after;
    words.push_back(std::move(made));
  }
  return words;
}

bool has_glob(std::string_view word) { return word.find_first_of("*?[") != std::string_view::npos; }

bool glob_matches(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// `next` runs on across rounds while `used` starts afresh in each: "%s-" with a and b prints a-
// and then b-. Arguments that run out read as empty strings.
std::optional<std::string> printf_output(std::string_view format, const std::vector<std::string>& arguments) {
  std::string out;
  size_t next = 0;
  const auto argument = [&]() { return next < arguments.size() ? arguments[next++] : std::string(); };
  // The format is reused while arguments are left, as printf does.
  for (int round = 0; round < 64; ++round) {
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
      if (format[i] == '\\' && i + 1 < format.size()) {
        size_t end = i + 2;
        // \xHH and \NNN take up to three characters more.
        if (format[i + 1] == 'x' || (format[i + 1] >= '0' && format[i + 1] <= '7'))
          end = std::min(format.size(), i + 4);
        out += ansi_c(format.substr(i, end - i));
        i = end - 1;
        continue;
      }
      if (format[i] != '%') {
        out.push_back(format[i]);
        continue;
      }
      size_t j = i + 1;
      while (j < format.size() &&
             std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos)
        ++j;
      // A format that ends inside a conversion gives nothing, as does a * width, which is not
      // skipped above and so reaches the default case.
      if (j >= format.size()) return std::nullopt;
      const char conversion = format[j];
      i = j;
      switch (conversion) {
        case '%': out.push_back('%'); break;
        case 's':
        case 'd':
        case 'i':
        case 'u':
          out += argument();
          used = true;
          break;
        case 'b':
          out += ansi_c(argument());
          used = true;
          break;
        case 'c': {
          const std::string value = argument();
          if (!value.empty()) out.push_back(value[0]);
          used = true;
          break;
        }
        default: return std::nullopt;
      }
    }
    // A format that takes no argument would otherwise repeat although nothing is consumed. The
    // round limit bounds the output for long argument lists.
    if (!used || next >= arguments.size()) break;
  }
  return out;
}

// One slash is always left by the trimming, so "/" gives an empty string, while a/b/ gives b.
std::string last_part(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace zek::scan
