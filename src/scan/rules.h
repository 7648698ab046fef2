// The recipe check's rules: one id a class, the table of classes it
// indexes (code, level, message), and one small function a rule, each
// asking the script model (script.h) about one command. A new rule: an
// id here, its row in CLASSES (rules.cpp), its function beside the others
// and its name in RULES; its found and left-alone rows in
// tests/unit/test_scan_rules.cpp. The record version follows the table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "scan.h"
#include "scan/script.h"

namespace zek::scan {

enum class Rule : std::uint8_t {
  fetched_code,
  decoded_code,
  hidden_word,
  installer,
  install_network,
  install_code,
  data_out,
  secrets,
  persistence,
  root_path,
  setuid_program,
  privilege,
  campaign,
  nul_byte,
  program,
  unread,
  odd_host,
  unchecked,
  setuid,
  plain_transfer,
  service,
  download,
  unreadable,
  more_findings,
  count
};

/// The class of `rule`.
const FindingClass& class_of(Rule rule);
/// Every class, in the order of the ids.
std::span<const FindingClass> classes();
/// The rule whose code is `code`, if any.
std::optional<Rule> rule_named(std::string_view code);

/// A version of `table` and the rules' revision: a change of either makes
/// the findings kept from before stale.
std::uint32_t rules_version(std::span<const FindingClass> table, int revision);
/// The version of the rules as built.
std::uint32_t current_rules_version();

/// What a rule knows beside the command: the file and its script.
struct Facts {
  FileKind kind;
  const Script& script;
  // Each file a command writes, at the first command that does (its place
  // in script.commands, the order bash runs them: one source line may
  // write a file and then run it).
  std::map<std::string, size_t> written_at;
  std::span<const RecipeFile> files;  // the commit's files, for what a command copies from them
};

/// The facts of `script`, a file of `kind`.
Facts facts_of(FileKind kind, const Script& script, std::span<const RecipeFile> files = {});
/// Whether `command`, one of `facts.script.commands`, runs after the first
/// command that writes `path`.
bool written_before(const Facts& facts, const std::string& path, const Command& command);

/// A finding of a rule: its id, and the word as bash makes it when the
/// class says one (a hidden word).
using Report = std::function<void(Rule, std::string_view detail)>;

/// Every rule over `command`.
void run_rules(const Command& command, const Facts& facts, const Report& report);

/// The rules over what the whole script does, each at its line.
void run_script_rules(const Facts& facts, const std::function<void(Rule, size_t line)>& report);

}  // namespace zek::scan
