// The recipe check over a commit's files: which file is what, each read
// whole or said not to be, the rules run over every command, the limits.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "scan.h"
#include "scan/embedded.h"
#include "scan/interpreter.h"
#include "scan/rules.h"
#include "scan/script.h"
#include "scan/words.h"
#include "text.h"

namespace zek {

namespace {

using namespace std::literals;
using scan::FileKind;
using scan::Rule;

// Brackets open at once: a recipe needs a few; the grammar's own scanner is
// not to be trusted with thousands.
constexpr int NESTING_LIMIT = 200;
constexpr size_t LINE_SHOWN = 120;

// One file's findings, its lines split once.
class FileFindings {
 public:
  FileFindings(const RecipeFile& file, std::vector<Finding>& findings)
      : file_(file), findings_(findings), lines_(split_lines(file.bytes)) {}

  void add(Rule rule, size_t line, std::string_view detail = "") {
    if (!said_.emplace(rule, line).second) return;
    const std::string text =
        lossy_utf8(line >= 1 && line <= lines_.size() ? lines_[line - 1] : std::string_view());
    findings_.push_back({file_.path, line, std::string(scan::class_of(rule).rule), std::string(trim(text)),
                         std::string(detail)});
  }

 private:
  const RecipeFile& file_;
  std::vector<Finding>& findings_;
  const std::vector<std::string_view> lines_;
  std::set<std::pair<Rule, size_t>> said_;
};

// Where bash runs a file, a limit met is risky; elsewhere a note.
Rule unread_rule(FileKind kind) { return kind == FileKind::shipped ? Rule::unreadable : Rule::unread; }

scan::Script read_file(const RecipeFile& file, FileKind kind, std::span<const RecipeFile> files,
                       std::chrono::steady_clock::time_point deadline, std::vector<Finding>& findings) {
  FileFindings found(file, findings);
  if (file.bytes.size() > RECIPE_FILE_LIMIT) {
    found.add(unread_rule(kind), 1);
    return {};
  }
  if (const size_t nul = file.bytes.find('\0'); nul != std::string::npos) {
    const std::string_view before = std::string_view(file.bytes).substr(0, nul);
    found.add(Rule::nul_byte, static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1);
  }
  // bash drops the NUL bytes of a script and reads on: so does the check.
  std::string clean = file.bytes;
  std::replace(clean.begin(), clean.end(), '\0', ' ');
  if (scan::bracket_depth(clean) > NESTING_LIMIT) {
    found.add(unread_rule(kind), 1);
    return {};
  }
  scan::Script script = scan::read_script(clean, kind, deadline);
  for (const size_t line : script.unreadable) found.add(unread_rule(kind), line);
  const scan::Facts facts = scan::facts_of(kind, script, files);
  for (const scan::Command& command : script.commands) {
    scan::run_rules(command, facts,
                    [&](Rule rule, std::string_view detail) { found.add(rule, command.line, detail); });
  }
  scan::run_script_rules(facts, [&](Rule rule, size_t line) { found.add(rule, line); });
  return script;
}

// An interpreter's program of the commit that a function runs: read for
// code fetched and run, said at the first line that shows it.
void read_program_file(const RecipeFile& file, Interpreter interpreter, std::vector<Finding>& findings) {
  FileFindings found(file, findings);
  if (file.bytes.size() > RECIPE_FILE_LIMIT) {
    found.add(Rule::unread, 1);
    return;
  }
  const ProgramTraits traits = read_program(interpreter, file.bytes);
  if (!(traits.network && traits.runs_code) && !traits.runs_standard_input) return;
  const std::vector<std::string_view> lines = split_lines(file.bytes);
  size_t line = 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ProgramTraits one = read_program(interpreter, lines[i]);
    if (one.network || one.runs_code) {
      line = i + 1;
      break;
    }
  }
  found.add(Rule::fetched_code, line);
}

// The command lines inside a file that is no shell script (a unit's
// ExecStart=, a desktop entry's Exec=, a hook, a udev rule, CMake, a
// package.json, a patch adding any of these): each read as what runs it.
void read_embedded(const RecipeFile& file, std::chrono::steady_clock::time_point deadline,
                   std::vector<Finding>& findings) {
  const EmbeddedScan scanned = embedded_code(file.path, file.bytes);
  FileFindings found(file, findings);
  if (!scanned.read_whole) found.add(Rule::unreadable, 1);
  for (const EmbeddedCode& piece : scanned.code) {
    if (const std::optional<Interpreter> interpreter = interpreter_of(piece.kind)) {
      const ProgramTraits traits = read_program(*interpreter, piece.text);
      if (traits.network && traits.runs_code) found.add(Rule::fetched_code, piece.line);
      continue;
    }
    const scan::Script script = scan::read_script(piece.text, FileKind::shipped, deadline);
    const scan::Facts facts = scan::facts_of(FileKind::shipped, script);
    for (const scan::Command& command : script.commands) {
      const size_t line = piece.line + command.line - 1;
      const size_t at = line <= std::max(piece.line, piece.last_line) ? line : piece.line;
      scan::run_rules(command, facts,
                      [&](Rule rule, std::string_view detail) { found.add(rule, at, detail); });
    }
  }
}

bool shell_by_name_or_first_line(const RecipeFile& file) {
  if (file.path.ends_with(".sh") || file.path.ends_with(".bash")) return true;
  const std::string_view first = std::string_view(file.bytes).substr(0, file.bytes.find('\n'));
  return first.starts_with("#!") && (first.find("sh") != std::string_view::npos);
}

bool is_program(const RecipeFile& file) {
  return file.bytes.starts_with(
             "\x7f"
             "ELF") ||
         file.executable;
}

// The files of the commit that the recipe's functions run or source, by
// name, and those its functions name at all.
struct Named {
  std::set<std::string> run;
  std::set<std::string> mentioned;
};

Named named_files(const scan::Script& recipe, std::span<const RecipeFile> files) {
  Named named;
  std::set<std::string> names;
  for (const RecipeFile& file : files) names.insert(scan::last_part(file.path));
  for (const scan::Command& command : recipe.commands) {
    const auto note = [&](const std::string& word) {
      const std::string last = scan::last_part(word);
      if (names.contains(last)) named.run.insert(last);
    };
    note(command.path);
    if (scan::is_shell(command.name) || command.name == "source" || command.name == "." ||
        interpreter_named(command.name).has_value()) {
      const std::vector<std::string> operands = command.operands();
      if (!operands.empty()) note(operands.front());
    }
  }
  for (const auto& [function, text] : recipe.function_text) {
    for (const std::string& name : names) {
      if (text.find(name) != std::string::npos) named.mentioned.insert(name);
    }
  }
  return named;
}

}  // namespace

const FindingClass& class_of(const Finding& finding) {
  // A code of no class is none this check made: taken as risky, never as a note.
  return scan::class_of(scan::rule_named(finding.rule).value_or(Rule::unread));
}

std::uint32_t scan_rules_version() { return scan::current_rules_version(); }

bool known_rule(std::string_view rule) { return scan::rule_named(rule).has_value(); }

std::vector<Finding> check_recipe(std::span<const RecipeFile> files, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::vector<Finding> findings;
  std::vector<std::string> install_scripts;
  Named named;
  for (const RecipeFile& file : files) {
    if (file.path != "PKGBUILD") continue;
    const scan::Script script = read_file(file, FileKind::recipe, files, deadline, findings);
    install_scripts = script.install_scripts;
    named = named_files(script, files);
  }
  std::vector<const RecipeFile*> rest;
  for (const RecipeFile& file : files) {
    if (file.path != "PKGBUILD") rest.push_back(&file);
  }
  const auto is_install_script = [&](const RecipeFile& file) {
    return file.path.ends_with(".install") ||
           std::find(install_scripts.begin(), install_scripts.end(), file.path) != install_scripts.end();
  };
  std::stable_sort(rest.begin(), rest.end(), [&](const RecipeFile* a, const RecipeFile* b) {
    return std::pair(!is_install_script(*a), a->path) < std::pair(!is_install_script(*b), b->path);
  });
  for (const RecipeFile* file : rest) {
    if (is_install_script(*file)) {
      read_file(*file, FileKind::install_script, files, deadline, findings);
      continue;
    }
    const std::string last = scan::last_part(file->path);
    const std::string_view first_line = std::string_view(file->bytes).substr(0, file->bytes.find('\n'));
    const std::optional<CodeKind> kind = program_kind(file->path, first_line);
    if (const std::optional<Interpreter> interpreter = kind ? interpreter_of(*kind) : std::nullopt) {
      // An interpreter's program is read when a function runs it.
      if (named.run.contains(last)) read_program_file(*file, *interpreter, findings);
      continue;
    }
    const bool run = named.run.contains(last);
    // As git tells a binary file: a NUL byte among the first 8,000. One
    // that a function runs is read as bash reads it, whatever it holds.
    const bool binary = std::string_view(file->bytes).substr(0, 8000).find('\0') != std::string_view::npos;
    if (run) {
      read_file(*file, FileKind::helper, files, deadline, findings);
      continue;
    }
    if (binary) {
      if (is_program(*file)) findings.push_back({file->path, 1, "program", "", ""});
      continue;
    }
    const bool plain_name = last.find('.') == std::string::npos && named.mentioned.contains(last);
    if (shell_by_name_or_first_line(*file) || plain_name) {
      read_file(*file, FileKind::shipped, files, deadline, findings);
    } else {
      read_embedded(*file, deadline, findings);
    }
  }
  // A note on a line that is risky already says nothing more.
  std::set<std::pair<std::string, size_t>> risky_lines;
  for (const Finding& finding : findings) {
    if (class_of(finding).level == FindingLevel::risky) risky_lines.emplace(finding.file, finding.line);
  }
  std::erase_if(findings, [&](const Finding& finding) {
    return class_of(finding).level == FindingLevel::note &&
           risky_lines.contains({finding.file, finding.line});
  });
  // Each file's findings in line order, the files as read; a file's count
  // past the limit in one finding.
  const auto order = [](const Finding& finding) {
    return std::pair(finding.line, static_cast<int>(scan::rule_named(finding.rule).value_or(Rule::count)));
  };
  std::stable_sort(findings.begin(), findings.end(), [&](const Finding& a, const Finding& b) {
    if (a.file != b.file) return false;
    return order(a) < order(b);
  });
  std::map<std::string, size_t> per_file;
  for (const Finding& finding : findings) ++per_file[finding.file];
  std::vector<Finding> kept;
  std::map<std::string, size_t> said;
  for (Finding& finding : findings) {
    const size_t count = ++said[finding.file];
    if (count > FINDINGS_PER_FILE) continue;
    const std::string file = finding.file;
    kept.push_back(std::move(finding));
    const size_t all = per_file[file];
    if (count == FINDINGS_PER_FILE && all > FINDINGS_PER_FILE)
      kept.push_back({file, 0, "more-findings", std::to_string(all - FINDINGS_PER_FILE), ""});
  }
  return kept;
}

std::vector<Finding> findings_added(const std::vector<Finding>& now, const std::vector<Finding>& before) {
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> known;
  for (const Finding& finding : before) known.emplace(finding.file, finding.rule, finding.text);
  std::vector<Finding> added;
  for (const Finding& finding : now) {
    if (finding.rule == "more-findings" || !known.contains({finding.file, finding.rule, finding.text}))
      added.push_back(finding);
  }
  return added;
}

bool has_risky(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& finding) { return class_of(finding).level == FindingLevel::risky; });
}

namespace {

// The line's text escaped and cut at 120 characters, never inside one.
std::string shown_text(std::string_view text) {
  std::string shown = printable(text);
  size_t characters = 0;
  for (size_t pos = 0; pos < shown.size();) {
    if (characters == LINE_SHOWN) {
      shown.resize(pos);
      break;
    }
    (void)next_code_point(shown, pos);
    ++characters;
  }
  return shown;
}

std::string what_of(const Finding& finding) {
  std::string what(class_of(finding).what);
  if (finding.rule == "hidden-word" && !finding.detail.empty())
    what += " (" + printable(finding.detail) + ")";
  return what;
}

// One said line: a source line of `finding`'s and what was found on it.
std::string said_line(const std::string& name, bool risky, const Finding& finding, const std::string& whats) {
  return name + (risky ? ": risky: " : ": note: ") + printable(finding.file) + ":" +
         std::to_string(finding.line) + ": " + whats + ": " + shown_text(finding.text) + "\n";
}

}  // namespace

std::string finding_line(const std::string& name, const Finding& finding) {
  if (finding.rule == "more-findings")
    return name + ": " + printable(finding.file) + ": " + printable(finding.text) + " more findings\n";
  return said_line(name, class_of(finding).level == FindingLevel::risky, finding, what_of(finding));
}

std::vector<std::string> findings_said(const std::string& name, const std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  bool risky = false;
  for (size_t i = 0; i < findings.size();) {
    const Finding& first = findings[i];
    if (first.rule == "more-findings") {
      lines.push_back(finding_line(name, first));
      ++i;
      continue;
    }
    std::string whats;
    bool line_risky = false;
    size_t j = i;
    for (; j < findings.size() && findings[j].file == first.file && findings[j].line == first.line &&
           findings[j].rule != "more-findings";
         ++j) {
      if (j > i) whats += "; ";
      whats += what_of(findings[j]);
      line_risky = line_risky || class_of(findings[j]).level == FindingLevel::risky;
    }
    risky = risky || line_risky;
    lines.push_back(said_line(name, line_risky, first, whats));
    i = j;
  }
  if (risky)
    lines.push_back(
        name +
        ": lines like these are not needed to build a package; answer no unless you know why they are "
        "there (ZEK_REVIEW=on shows the whole recipe)\n");
  return lines;
}

}  // namespace zek
