// The recipe check: the files a build runs (the PKGBUILD, its install
// scripts and helper scripts) read as bash reads them, with tree-sitter's
// bash grammar, offline, for lines that a normal recipe does not need.
//
// A word made of quoted pieces ('b''u''n'), of escapes ($'\x62') or of the
// file's own variables is read as the word it makes, and each command is
// known with the function it is in. The rules are data (the classes, the
// watched words, the campaigns' payload names) and small functions from a
// command to findings. Two levels: risky (a normal recipe does not do it)
// and note (worth a look, common in good recipes).
//
// A file too large to read, or whose parse takes longer than its budget,
// is a note, never taken as clean. Nothing here knows of the terminal or
// of the question; the build step says and asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zek {

enum class FindingLevel : std::uint8_t { risky, note };

/// One class of findings: its name (the rule), its level and what the line
/// says of it.
struct FindingClass {
  std::string_view rule;
  FindingLevel level;
  std::string_view what;
};
/// Every class, risky ones first.
std::span<const FindingClass> finding_classes();

/// A file of the commit to be built.
struct RecipeFile {
  std::string path;
  std::string bytes;
  bool executable = false;
};

struct Finding {
  std::string file;
  size_t line = 0;   // from 1
  std::string rule;  // its class
  std::string text;  // the line, as it stands in the file, trimmed
  bool operator==(const Finding&) const = default;
};

/// The class of `finding`.
const FindingClass& class_of(const Finding& finding);

/// Files larger than this are not read, but said to be too large.
inline constexpr size_t RECIPE_FILE_LIMIT = size_t{512} * 1024;

/// The findings of a recipe's files, in file order (PKGBUILD first, then
/// its install scripts, then the rest by path), each line's in order.
std::vector<Finding> check_recipe(std::span<const RecipeFile> files);

/// The findings of `now` that `before` did not have: the same file, rule
/// and line text count as the same, wherever the line moved.
std::vector<Finding> findings_added(const std::vector<Finding>& now, const std::vector<Finding>& before);

/// Whether any of `findings` is risky.
bool has_risky(const std::vector<Finding>& findings);

/// The line said for `finding` of the package `name`: NAME + ": risky: "
/// (or ": note: ") + FILE + ":" + LINE + ": " + WHAT + ": " + the line,
/// escaped and cut to 120 characters.
std::string finding_line(const std::string& name, const Finding& finding);

}  // namespace zek
