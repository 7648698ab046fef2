// Words as bash makes them: the quoting undone, escapes decoded, the
// parameter operations applied to a value, braces expanded, fields split
// with IFS, a glob matched, printf's format applied. Plain functions of
// text; which value a name holds is the script model's question.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zek::scan {

/// Whether `word` is an entry of `table`.
template <class Table>
bool one_of(std::string_view word, const Table& table) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

/// Fields of an array value are kept apart by this byte inside one text.
inline constexpr char FIELD_SEPARATOR = '\x1f';

/// ANSI-C quoting's escapes ($'...', echo -e, printf %b), as bash decodes them.
std::string ansi_c(std::string_view body);
/// A bare word's backslashes dropped, a backslash-newline joining the lines.
std::string unescaped(std::string_view word);
/// A double-quoted text's backslashes, as bash drops them there.
std::string unescaped_in_quotes(std::string_view text);

/// One ${...} read: the name, and the operation on its value.
struct ParameterExpansion {
  std::string name;
  bool indirect = false;          // ${!name}
  bool length = false;            // ${#name}
  bool all_fields = false;        // ${name[@]}, ${name[*]}
  std::optional<size_t> element;  // ${name[N]}
  std::string operation;  // ",,", "^^", ",", "^", "/", "//", "#", "##", "%", "%%", ":", ":-", "-", ":=", "=",
                          // ":+", "+", or ""
  std::string operand;    // what follows the operation, as written
};
std::optional<ParameterExpansion> parameter_expansion(std::string_view raw);

/// `value` after `expansion`'s operation; nothing when it needs what is not
/// known (a default's text when the value is unset is the caller's).
std::optional<std::string> apply_operation(const ParameterExpansion& expansion, const std::string& value);

/// The fields of `text` split at the characters of `ifs`, empty ones dropped
/// (as bash splits an unquoted expansion), and at FIELD_SEPARATOR.
std::vector<std::string> split_fields(std::string_view text, std::string_view ifs);

/// The first brace group of `word` expanded ({a,b} and {1..3}); the word
/// itself when it holds none.
std::vector<std::string> brace_expanded(const std::string& word);

/// Whether `word` holds glob characters bash would match.
bool has_glob(std::string_view word);
/// Whether the glob `pattern` matches `text`.
bool glob_matches(const std::string& pattern, const std::string& text);

/// What printf prints for `format` and `arguments` (%s, %b, %c, %d, %%
/// and escapes); nothing for a format it does not know.
std::optional<std::string> printf_output(std::string_view format, const std::vector<std::string>& arguments);

/// A path's last part.
std::string last_part(std::string_view path);

}  // namespace zek::scan
