/*
 * Keeps what zek remembers about a clone inside that clone's .git folder: three small text records
 * (the index's answer, the upstream commits, the recipe check's findings) and a git reference
 * marking the commit the user accepted. Reading forgives: a record that is missing or malformed
 * counts as absent, so the cost is a question, fetch or check made again. The index functions are
 * pure: they take a record and the index's answer and give notes or an updated record, which
 * keep_index_record then writes. trust_notes needs the record as it was before record_after_build
 * replaces the maintainer. For the look, look_at gathers the commits, plan_look decides, and
 * mark_seen follows the user's yes.
 */
#include "clone_state.h"

#include <fcntl.h>

#include <algorithm>
#include <ctime>

#include "files.h"
#include "json.h"
#include "repo.h"
#include "review.h"
#include "text.h"

namespace zek {

namespace {

using Json = nlohmann::json;

// A record is a few lines; anything larger is no record of zek's.
constexpr off_t RECORD_LIMIT_MIB = 1;
// The index record is one flat object.
constexpr int INDEX_RECORD_DEPTH = 2;

// Being under .git, a record is no part of the work tree, so a check-out does not touch it and no
// commit carries it.
std::string record_path(const std::string& clone, std::string_view name) {
  return join_path(join_path(clone, ".git"), name);
}

// The record `name` of the clone, when it is there and can be read.
std::optional<std::string> read_record(const std::string& clone, std::string_view name) {
  const std::string path = record_path(clone, name);
  // A missing record and one that cannot be read give the same answer, so callers need just one
  // fallback.
  if (!path_exists(path)) return std::nullopt;
  auto text = read_bounded_text_file(path, path, RECORD_LIMIT_MIB);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Writes the record `name` whole; what to say when that fails, in the
// words "could not record WHAT".
Notes write_record(const std::string& package, const std::string& clone, std::string_view name,
                   const std::string& text, std::string_view what) {
  // A failed write comes back as a note and not as an error: losing a record must not end a run
  // whose build went well.
  auto written = replace_file(record_path(clone, name), text, 0644);
  if (written) return {};
  return {package + ": could not record " + std::string(what) + " (" + reason_of(written.error()) + ")\n"};
}

// The name comes from the index, so it is made printable before it reaches the terminal; an
// orphaned package shows as "none".
std::string maintainer_text(const std::optional<std::string>& maintainer) {
  return maintainer.has_value() ? printable(*maintainer) : "none";
}

// YYYY-MM-DD of `seconds` since 1970, in UTC.
std::string utc_date(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = {};
  // The seconds come from outside and may be any 64-bit value: gmtime_r gives null when the year
  // does not fit, strftime gives 0 when the text does not. 86400 gives 1970-01-02.
  if (gmtime_r(&time, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &parts) == 0) {
    return "an unknown date";
  }
  return text;
}

// The two lengths are those of SHA-1 and SHA-256 in hexadecimal. Upper-case digits are refused,
// since git prints lower case and commits are later compared as text.
bool is_commit_hex(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// ---- The index record --------------------------------------------------------

std::string format_index_record(const IndexRecord& record) {
  Json json = Json::object();
  if (record.last_modified.has_value()) json["last_modified"] = *record.last_modified;
  // The maintainer has three states, and the file must keep them apart: no key when it was not
  // recorded yet, null when the package was recorded as orphaned, a string for a name.
  if (record.maintainer_recorded) {
    json["maintainer"] = record.maintainer.has_value() ? Json(*record.maintainer) : Json(nullptr);
  }
  // The maintainer came from the index's JSON, so it is UTF-8; should it
  // not be, it is kept as well as it can be rather than lost.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<IndexRecord> parse_index_record(std::string_view text) {
  const std::optional<Json> json = read_json(text, INDEX_RECORD_DEPTH);
  if (!json.has_value() || !json->is_object()) return std::nullopt;
  IndexRecord record;
  if (const auto found = json->find("last_modified"); found != json->end()) {
    // A known field of the wrong type voids the whole record, not just that field; keys not looked
    // up here are ignored.
    if (!found->is_number_integer()) return std::nullopt;
    record.last_modified = found->get<std::int64_t>();
  }
  if (const auto found = json->find("maintainer"); found != json->end()) {
    if (found->is_string()) {
      record.maintainer = found->get<std::string>();
    } else if (!found->is_null()) {
      return std::nullopt;
    }
    // Set for null too: the maintainer then stays empty but counts as recorded, so a later
    // adoption shows up as a change.
    record.maintainer_recorded = true;
  }
  return record;
}

// With the empty record given for a missing or malformed one, fetch_unneeded says no and
// trust_notes reports no change of maintainer.
IndexRecord read_index_record(const std::string& clone) {
  const std::optional<std::string> text = read_record(clone, INDEX_RECORD_NAME);
  if (!text.has_value()) return {};
  return parse_index_record(*text).value_or(IndexRecord{});
}

IndexRecord record_after_fetch(IndexRecord record, FetchedFrom from, const Standing& standing) {
  // Cleared first, so that a fetch from elsewhere, or one without an answer from the index, leaves
  // no date behind. A stale date could equal the index's later on and make fetch_unneeded skip a
  // fetch that is needed.
  record.last_modified = std::nullopt;
  if (from == FetchedFrom::aur && standing.said.has_value())
    record.last_modified = standing.said->last_modified;
  // A maintainer already recorded stays, even if the index now names another: it is the one
  // trust_notes compares with, and only a build may replace it. A fetch just fills in the first
  // one.
  if (!record.maintainer_recorded) record = record_after_build(std::move(record), standing);
  return record;
}

// Makes the present maintainer the one later answers are compared with, which ends the "maintainer
// changed" note. Without an answer the old one stays, as silence says nothing about who maintains
// the package.
IndexRecord record_after_build(IndexRecord record, const Standing& standing) {
  if (!standing.said.has_value()) return record;
  record.maintainer_recorded = true;
  record.maintainer = standing.said->maintainer;
  return record;
}

Notes keep_index_record(const std::string& name, const std::string& clone, const IndexRecord& record,
                        const IndexRecord& updated) {
  if (updated == record) return {};
  return write_record(name, clone, INDEX_RECORD_NAME, format_index_record(updated), "the index's answer");
}

// The dates are compared for equality, not order: a date in the index that went backwards also
// calls for a fetch. An empty recorded date equals none.
bool fetch_unneeded(const IndexRecord& record, const Standing& standing, bool last_fetch_at_hand) {
  return standing.said.has_value() && record.last_modified == standing.said->last_modified &&
         last_fetch_at_hand;
}

// ---- What the index's answer tells the user ---------------------------------

Notes trust_notes(const std::string& name, const Standing& standing, const IndexRecord& record) {
  if (!standing.said.has_value()) return {};
  const BaseStanding& said = *standing.said;
  Notes notes;
  if (said.out_of_date.has_value()) {
    notes.push_back(name + ": flagged out of date since " + utc_date(*said.out_of_date) + "\n");
  }
  if (!said.maintainer.has_value()) notes.push_back(name + ": orphaned\n");
  // Both sides are optional, so orphaning and adoption count as changes: recorded as orphaned and
  // now held by "bob" gives "none -> bob". Orphaned both times gives no change, just the
  // "orphaned" note above.
  if (record.maintainer_recorded && record.maintainer != said.maintainer) {
    notes.push_back(name + ": maintainer changed since it was last built: " +
                    maintainer_text(record.maintainer) + " -> " + maintainer_text(said.maintainer) + "\n");
  }
  return notes;
}

// Commits just fetched outweigh an index that says the package is gone. A mere lack of an answer
// is not enough either: the kind itself must be gone.
bool gone_from_aur(const Standing& standing, bool fetch_brought_commits) {
  return standing.kind == Standing::Kind::gone && !fetch_brought_commits;
}

std::string gone_note(const std::string& name) { return name + ": no longer in the AUR\n"; }

// Gives the line to say when the package must wait, and nothing when it may go on. An unknown age
// holds it back, since the minimum cannot be shown to be met.
std::optional<std::string> held_back(const std::string& name, const Standing& standing, int days,
                                     std::int64_t now) {
  const std::string setting = " (ZEK_MIN_AGE=" + std::to_string(days) + ")\n";
  if (!standing.said.has_value()) return name + ": held back: its age is unknown" + setting;
  const std::int64_t age = now - standing.said->last_modified;
  // Widened before multiplying, as a 32-bit product would overflow from 24856 days on. With 3 days
  // the limit is 259200 seconds: an age of 90000 is held back as "25 hours ago", and exactly
  // 259200 passes. A date in the future gives a negative age, which is held back and shown as 0
  // hours.
  if (age >= std::int64_t{days} * 86400) return std::nullopt;
  return name + ": held back: changed " + std::to_string(std::max<std::int64_t>(age, 0) / 3600) +
         " hours ago" + setting;
}

// ---- The upstream record -----------------------------------------------------

std::vector<UpstreamCommit> parse_upstream_record(std::string_view text) {
  std::vector<UpstreamCommit> commits;
  for (const std::string_view line : split_lines(text)) {
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view commit = line.substr(0, first);
    // With a 40-digit commit the first space is at 40; for the ref "HEAD" the second is at 45, so
    // the ref is 45 - 40 - 1 = 4 characters from 41 on. What follows 45 is the URL, further spaces
    // included.
    const std::string_view ref = line.substr(first + 1, second - first - 1);
    const std::string_view url = line.substr(second + 1);
    // A bad line is dropped by itself and the others still count; its source is then learned anew.
    // Two spaces in a row give an empty ref and end here.
    if (!is_commit_hex(commit) || ref.empty() || url.empty() || has_control_character(ref) ||
        has_control_character(url))
      continue;
    commits.push_back({std::string(commit), std::string(ref), std::string(url)});
  }
  return commits;
}

// The inverse of parse_upstream_record as long as no ref holds a space and no field a line break,
// because nothing is escaped.
std::string format_upstream_record(const std::vector<UpstreamCommit>& commits) {
  std::string text;
  for (const UpstreamCommit& commit : commits) {
    text.append(commit.commit).append(" ").append(commit.ref).append(" ").append(commit.url).append("\n");
  }
  return text;
}

std::vector<UpstreamCommit> read_upstream_record(const std::string& clone) {
  const std::optional<std::string> text = read_record(clone, UPSTREAM_RECORD_NAME);
  if (!text.has_value()) return {};
  return parse_upstream_record(*text);
}

// build_package calls this after makepkg has succeeded, so a failed build leaves the earlier
// commits in place.
Notes write_upstream_record(const std::string& name, const std::string& clone,
                            const std::vector<UpstreamCommit>& commits) {
  return write_record(name, clone, UPSTREAM_RECORD_NAME, format_upstream_record(commits), "upstream commits");
}

// The result points into `record`: it is valid while that vector lives unchanged, so do not pass a
// temporary. Ref and URL must both match, so a source whose URL changed has no recorded commit; of
// duplicates the first counts.
const UpstreamCommit* recorded_for(const std::vector<UpstreamCommit>& record, std::string_view ref,
                                   std::string_view url) {
  const auto found = std::find_if(record.begin(), record.end(), [&](const UpstreamCommit& commit) {
    return commit.ref == ref && commit.url == url;
  });
  return found == record.end() ? nullptr : &*found;
}

SourceChange source_change(const UpstreamCommit* recorded, const UpstreamCommit& now) {
  // With no earlier commit there is nothing to compare, so a new source is told apart from one
  // that moved.
  if (recorded == nullptr) return SourceChange::learned;
  return recorded->commit == now.commit ? SourceChange::same : SourceChange::moved;
}

// ---- The look and its mark ---------------------------------------------------

Look plan_look(const git_oid& commit, const std::optional<git_oid>& mark,
               const std::optional<git_oid>& master) {
  Look look;
  look.commit = commit;
  // The user accepted this very commit, so there is nothing to show and `from` stays empty.
  if (mark.has_value() && git_oid_equal(&*mark, &commit) != 0) {
    look.seen = true;
    return look;
  }
  // The mark goes before master, so the user sees just what came after the commit last accepted.
  // With neither, `from` stays empty and the look has no commit to start from.
  look.from = mark.has_value() ? mark : master;
  return look;
}

// Any failed lookup counts as no master, not only a missing branch; callers then go on without a
// base.
std::optional<git_oid> master_commit(git_repository* repository) {
  git_oid id;
  if (git_reference_name_to_id(&id, repository, branch_ref(AUR_BRANCH).c_str()) < 0) {
    (void)last_git_error(-1);
    return std::nullopt;
  }
  return id;
}

std::optional<git_oid> seen_mark(git_repository* repository) {
  git_oid id;
  if (git_reference_name_to_id(&id, repository, std::string(SEEN_MARK_REF).c_str()) < 0) {
    (void)last_git_error(-1);
    return std::nullopt;
  }
  return id;
}

Result<> mark_seen(git_repository* repository, const git_oid& commit) {
  git_reference* raw = nullptr;
  // The 1 is libgit2's force flag: it lets an existing mark move. Without it, marking a second
  // commit would fail because the reference exists.
  const int code =
      git_reference_create(&raw, repository, std::string(SEEN_MARK_REF).c_str(), &commit, 1, "zek: reviewed");
  const Reference reference(raw);
  if (code < 0) return last_git_error(code);
  return {};
}

namespace {

// The commit a build takes: the one given, or the clone's HEAD.
Result<git_oid> commit_to_build(git_repository* repository, const std::optional<git_oid>& commit) {
  if (commit.has_value()) return *commit;
  git_oid head;
  // A repository without commits fails here, and that is an error, unlike a missing master or
  // mark: without a commit there is nothing to build.
  if (const int code = git_reference_name_to_id(&head, repository, "HEAD"); code < 0)
    return last_git_error(code);
  return head;
}

}  // namespace

Result<HookCommits> hook_commits(git_repository* repository, const std::optional<git_oid>& commit,
                                 bool from_master) {
  auto built = commit_to_build(repository, commit);
  if (!built) return built.error();
  HookCommits commits;
  // git_oid_tostr_s gives a buffer that its next call on the thread reuses, so the text is copied
  // into the string before master's is asked for below.
  commits.commit = git_oid_tostr_s(&*built);
  if (from_master) {
    if (const std::optional<git_oid> master = master_commit(repository))
      commits.from = git_oid_tostr_s(&*master);
  }
  return commits;
}

Result<Look> look_at(git_repository* repository, const std::optional<git_oid>& commit,
                     bool diff_from_master) {
  auto to_build = commit_to_build(repository, commit);
  if (!to_build) return to_build.error();
  const git_oid built = *to_build;
  // A missing mark is no error: it means the user accepted no commit in this clone yet.
  const std::optional<git_oid> mark = seen_mark(repository);
  // A clone without a local master is the fast-forward's error, at its
  // turn after the question: the look shows what it has until then.
  const std::optional<git_oid> master =
      diff_from_master && !mark.has_value() ? master_commit(repository) : std::nullopt;
  return plan_look(built, mark, master);
}

Result<LookAt> look_at(const std::string& clone, const std::optional<git_oid>& commit,
                       bool diff_from_master) {
  auto opened = open_clone(clone);
  if (!opened) return opened.error();
  auto look = look_at(opened->get(), commit, diff_from_master);
  if (!look) return look.error();
  // The open repository goes along with the look, so the caller can show the text and set the mark
  // without opening the clone again.
  return LookAt{std::move(*opened), *look};
}

// ---- The recipe check's findings, kept ---------------------------------------

namespace {

// A record nests three deep: the object, its list of findings, and the array of each finding.
constexpr int SCAN_RECORD_DEPTH = 3;

// An empty text stands for "no base", so a check of the whole recipe and one against master do not
// pass for each other in the record.
std::string hex_of(const std::optional<git_oid>& id) { return id.has_value() ? git_oid_tostr_s(&*id) : ""; }

// The field `key` of `json` when it is a string.
std::optional<std::string> string_field(const Json& json, const char* key) {
  const auto found = json.find(key);
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The findings a scan record holds, when it is the record of this very
// check: the same version, commit and base, every entry of its shape.
std::optional<std::vector<Finding>> kept_findings(std::string_view text, const std::string& commit_hex,
                                                  const std::string& base_hex) {
  const std::optional<Json> json = read_json(text, SCAN_RECORD_DEPTH);
  // A field of another type is another record's, never an exception.
  if (!json.has_value() || !json->is_object() || !json->contains("version") ||
      !(*json)["version"].is_number_unsigned() ||
      (*json)["version"].get<std::uint64_t>() != scan_rules_version() ||
      string_field(*json, "commit") != commit_hex || string_field(*json, "base") != base_hex)
    return std::nullopt;
  const auto found = json->find("findings");
  if (found == json->end() || !found->is_array()) return std::nullopt;
  std::vector<Finding> findings;
  for (const Json& entry : *found) {
    // The order is file, line, rule, text, detail, as kept_recipe_findings writes it; change both
    // together. One bad entry voids the record, because a shortened list would hide findings,
    // whereas none at all leads to a fresh check.
    if (!entry.is_array() || entry.size() != 5 || !entry[0].is_string() || !entry[1].is_number_unsigned() ||
        !entry[2].is_string() || !entry[3].is_string() || !entry[4].is_string() ||
        !known_rule(entry[2].get<std::string>()))
      return std::nullopt;
    findings.push_back({entry[0].get<std::string>(), entry[1].get<size_t>(), entry[2].get<std::string>(),
                        entry[3].get<std::string>(), entry[4].get<std::string>()});
  }
  return findings;
}

}  // namespace

Result<std::vector<Finding>> kept_recipe_findings(git_repository* repository, const git_oid& commit,
                                                  bool against_master) {
  const char* workdir = git_repository_workdir(repository);
  // A bare repository has no work tree to derive the clone's path from, so the check runs without
  // a record.
  if (workdir == nullptr) return recipe_findings(repository, commit, against_master);
  std::string clone(workdir);
  // libgit2 ends the path with a slash; it is dropped to match the clone paths used elsewhere,
  // while a lone "/" stays.
  if (clone.size() > 1 && clone.ends_with('/')) clone.pop_back();
  const std::string commit_hex = git_oid_tostr_s(&commit);
  // The base is part of the key: once master moves, the same commit is checked again, since what
  // it adds to master may differ. There is one record per clone, so a check with another commit or
  // base replaces it.
  const std::string base_hex = hex_of(against_master ? master_commit(repository) : std::nullopt);
  if (const std::optional<std::string> text = read_record(clone, SCAN_RECORD_NAME)) {
    if (std::optional<std::vector<Finding>> kept = kept_findings(*text, commit_hex, base_hex)) return *kept;
  }
  auto findings = recipe_findings(repository, commit, against_master);
  // A failed check is not recorded, so the next run tries again.
  if (!findings) return findings;
  Json entries = Json::array();
  for (const Finding& finding : *findings) {
    entries.push_back(Json::array({finding.file, finding.line, finding.rule, finding.text, finding.detail}));
  }
  const Json record = {
      {"version", scan_rules_version()}, {"commit", commit_hex}, {"base", base_hex}, {"findings", entries}};
  // A text that is not UTF-8 is kept as well as it can be; it is only shown.
  // A record that cannot be written is only a check made again later.
  (void)replace_file(record_path(clone, SCAN_RECORD_NAME),
                     record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", 0644);
  return findings;
}

// ---- Leftovers ------------------------------------------------------------------

void remove_record_leftovers(const std::string& clone) {
  // A temporary still being written would match too, so no other run may be writing records in
  // this clone meanwhile. What cannot be opened, listed or removed is passed over in silence.
  const std::string git_folder = join_path(clone, ".git");
  auto dir = open_file(git_folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return;
  auto entries = list_dir(dir->get());
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    if (entry.is_dir) continue;
    const std::string_view name = entry.name;
    for (const std::string_view record : {INDEX_RECORD_NAME, UPSTREAM_RECORD_NAME, SCAN_RECORD_NAME}) {
      // replace_file's temporaries: the record's name, a dot and six characters.
      if (name.size() == record.size() + 7 && name.starts_with(record) && name[record.size()] == '.') {
        (void)remove_tree(join_path(git_folder, name));
      }
    }
  }
}

void remove_record_leftovers(const Cache& cache) {
  auto dir = open_file(cache.dir(), O_RDONLY | O_DIRECTORY);
  if (!dir) return;
  auto entries = list_dir(dir->get());
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    // The name check skips the cache's own temporary folders, whose names start with a dot, and
    // keeps the path handed on inside the cache.
    if (entry.is_dir && check_package_name(entry.name).ok())
      remove_record_leftovers(cache.clone_dir(entry.name));
  }
}

}  // namespace zek
