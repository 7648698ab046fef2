// The recipe check: the files a build runs (the PKGBUILD, its install
// scripts and helper scripts) read as bash reads them, with tree-sitter's
// bash grammar, offline, for lines that a normal recipe does not need.
//
// Its rooms are in scan/: the words as bash makes them (words.*), the
// model of the script below the rules (script.*: values, functions,
// wrappers, the flow of code), the programs that run their arguments
// (wrappers.*), and the rules over it with their table of classes
// (rules.*). Two levels: risky (a normal recipe does not do it) and note
// (worth a look, common in good recipes).
//
// A file that cannot be read whole (too large, too deep, past the time
// budget) is never taken as clean: risky where bash runs it. Nothing here
// knows of the terminal or of the question; the build step says and asks.
#pragma once

#include <chrono>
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

/// A file of the commit to be built.
struct RecipeFile {
  std::string path;
  std::string bytes;
  bool executable = false;
};

struct Finding {
  std::string file;
  size_t line = 0;     // from 1
  std::string rule;    // its class
  std::string text;    // the line, as it stands in the file, trimmed
  std::string detail;  // the hidden word as bash makes it, for the classes that say one
  bool operator==(const Finding&) const = default;
};

/// The class of `finding`.
const FindingClass& class_of(const Finding& finding);

/// Files larger than this are not read, but said to be too large.
inline constexpr size_t RECIPE_FILE_LIMIT = size_t{512} * 1024;
/// A file's findings said at most; the rest are counted in one line.
inline constexpr size_t FINDINGS_PER_FILE = 50;

/// The version of the rules: findings kept from another are stale.
std::uint32_t scan_rules_version();
/// Whether `rule` names a class of this check.
bool known_rule(std::string_view rule);

/// The time the whole recipe is read within, its parses and walks together:
/// a common recipe takes well under a millisecond, a hostile file of 280 KB
/// and 40,000 findings about a third of it.
inline constexpr std::chrono::milliseconds RECIPE_BUDGET{500};

/// The findings of a recipe's files, in file order (PKGBUILD first, then
/// its install scripts, then the rest by path), each line's in order; past
/// FINDINGS_PER_FILE in a file, one "more-findings" whose text is the count.
/// What `budget` leaves unread is an "unread" finding.
std::vector<Finding> check_recipe(std::span<const RecipeFile> files,
                                  std::chrono::milliseconds budget = RECIPE_BUDGET);

/// The findings of `now` that `before` did not have: the same file, rule
/// and line text count as the same, wherever the line moved.
std::vector<Finding> findings_added(const std::vector<Finding>& now, const std::vector<Finding>& before);

/// Whether any of `findings` is risky.
bool has_risky(const std::vector<Finding>& findings);

/// The line said for `finding` of the package `name`: NAME + ": risky: "
/// (or ": note: ") + FILE + ":" + LINE + ": " + WHAT + ": " + the line,
/// escaped and cut to 120 characters.
std::string finding_line(const std::string& name, const Finding& finding);

/// The lines said for `findings` of the package `name`: one a source line,
/// every class it hits joined by "; "; a file's count past the limit; and
/// after risky ones, once, what to do.
std::vector<std::string> findings_said(const std::string& name, const std::vector<Finding>& findings);

}  // namespace zek
