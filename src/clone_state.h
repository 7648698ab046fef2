// What zek keeps in a package's clone beside the AUR's own files, and the
// rules that read it. This is its one owner: the AUR client, the build step
// and update ask here, and nothing else reads or writes these files.
//
// - The index record (.git/zek-index), one line of JSON: "last_modified",
//   the LastModified the index gave before the clone's last fetch from the
//   AUR (absent after a fetch from the mirror or without an answer, so that
//   the next run fetches), and "maintainer", as zek last recorded it (null
//   for an orphan; absent until first recorded).
// - The upstream record (.git/zek-upstream), a line per moving source its
//   last good build started from: "COMMIT REF URL", separated by single
//   spaces.
// - The seen mark (refs/zek/reviewed): the commit the user last accepted.
// - The recipe check's record (.git/zek-scan): the findings of the commit
//   last checked, one line of JSON.
//
// Each record is written whole, by rename; a record that cannot be read
// counts as none. A record that cannot be written does not end the run:
// what to say comes back as Notes. Nothing here writes a line.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache.h"
#include "error.h"
#include "git.h"
#include "index_answer.h"
#include "report.h"
#include "scan.h"

namespace zek {

/// The records' file names, in the clone's git folder, and the mark.
inline constexpr std::string_view INDEX_RECORD_NAME = "zek-index";
inline constexpr std::string_view UPSTREAM_RECORD_NAME = "zek-upstream";
inline constexpr std::string_view SEEN_MARK_REF = "refs/zek/reviewed";

// ---- The index record --------------------------------------------------------

struct IndexRecord {
  std::optional<std::int64_t> last_modified;
  bool maintainer_recorded = false;
  std::optional<std::string> maintainer;  // nothing: recorded as an orphan
  bool operator==(const IndexRecord&) const = default;
};

/// The record's text (one line of JSON).
std::string format_index_record(const IndexRecord& record);
/// The record of `text`; nothing when it is not one: not JSON, not an
/// object, or a field of the wrong type.
std::optional<IndexRecord> parse_index_record(std::string_view text);
/// The record of the clone at `clone`; an empty one when there is none or
/// it cannot be read.
IndexRecord read_index_record(const std::string& clone);

/// Where a fetch of the clone came from.
enum class FetchedFrom : std::uint8_t { aur, mirror };

/// The record after a fetch: the LastModified the index gave before it,
/// when it came from the AUR with an answer (else none, so that the next
/// run fetches); the maintainer learned the first time the index names one.
IndexRecord record_after_fetch(IndexRecord record, FetchedFrom from, const Standing& standing);
/// The record after update built the package: the index's maintainer, when
/// it said one (a change of hands is said until then).
IndexRecord record_after_build(IndexRecord record, const Standing& standing);
/// Writes the record of the clone at `clone` when `updated` differs from
/// `record`, what it was; what to say when that fails.
Notes keep_index_record(const std::string& name, const std::string& clone, const IndexRecord& record,
                        const IndexRecord& updated);

/// Whether the clone needs no fetch: the index answered for its base with
/// the LastModified of its record, and its last fetch from the AUR is at
/// hand (a FETCH_HEAD, from the AUR's own address for its name).
bool fetch_unneeded(const IndexRecord& record, const Standing& standing, bool last_fetch_at_hand);

// ---- What the index's answer tells the user ---------------------------------

/// The lines of trust for the package `name` at its turn: flagged out of
/// date, orphaned, its maintainer changed since it was last recorded. Text
/// from the index is shown with its control characters escaped.
Notes trust_notes(const std::string& name, const Standing& standing, const IndexRecord& record);
/// Whether the package has left the AUR: none of its base's names was
/// answered, and its fetch from the AUR brought no new commit (one that did
/// shows the base is there under names its old .SRCINFO did not list).
bool gone_from_aur(const Standing& standing, bool fetch_brought_commits);
/// The line that says it has.
std::string gone_note(const std::string& name);

/// When an upgrade of `name` is to be held back under ZEK_MIN_AGE=`days`
/// at `now` (seconds since 1970): the line that says so. Nothing when its
/// last change is at least `days` days old.
std::optional<std::string> held_back(const std::string& name, const Standing& standing, int days,
                                     std::int64_t now);

// ---- The upstream record -----------------------------------------------------

/// The commit a moving source's ref pointed at when it was asked.
struct UpstreamCommit {
  std::string commit;  // 40 hexadecimal digits (64 for a SHA-256 repository)
  std::string ref;
  std::string url;
  bool operator==(const UpstreamCommit&) const = default;
};

/// The lines of a record, in file order; a line that is not of the form
/// "COMMIT REF URL" (a full lower-case hexadecimal commit of 40 or 64
/// digits, a ref and a URL without control characters) is left out, as if
/// that source had no record.
std::vector<UpstreamCommit> parse_upstream_record(std::string_view text);
/// The record's text for `commits`.
std::string format_upstream_record(const std::vector<UpstreamCommit>& commits);
/// The record of the clone at `clone`; none when it cannot be read (its
/// sources are learned again, and the record written anew).
std::vector<UpstreamCommit> read_upstream_record(const std::string& clone);
/// Writes `commits` as the record of the clone at `clone`, whole; what to
/// say when that fails.
Notes write_upstream_record(const std::string& name, const std::string& clone,
                            const std::vector<UpstreamCommit>& commits);

/// How a moving source stands against the record: not in it yet, where
/// its last build started, or moved on.
enum class SourceChange : std::uint8_t { learned, same, moved };
/// The record's line for the source at `ref` of `url`, if any.
const UpstreamCommit* recorded_for(const std::vector<UpstreamCommit>& record, std::string_view ref,
                                   std::string_view url);
SourceChange source_change(const UpstreamCommit* recorded, const UpstreamCommit& now);

// ---- The look and its mark ---------------------------------------------------

/// What the look before a build shows.
struct Look {
  git_oid commit{};             // to be built
  bool seen = false;            // the user accepted this commit already: nothing to show
  std::optional<git_oid> from;  // the diff starts here; nothing: every file of the commit
};
/// The look at `commit`, with the seen mark `mark`, and `master` when an
/// upgrade without a mark is to show the diff from it.
Look plan_look(const git_oid& commit, const std::optional<git_oid>& mark,
               const std::optional<git_oid>& master);

/// A clone opened for the look, and what it shows.
struct LookAt {
  Repository repository;
  Look look;
};
/// The look at the clone at `clone`: at `commit`, or its HEAD; with
/// `diff_from_master`, an upgrade, whose look without a mark starts from
/// the clone's master (every file of the commit when it has none).
Result<LookAt> look_at(const std::string& clone, const std::optional<git_oid>& commit, bool diff_from_master);
/// The same look, at a clone the caller has open already.
Result<Look> look_at(git_repository* repository, const std::optional<git_oid>& commit, bool diff_from_master);
/// The commit of the clone's master, if it has one.
std::optional<git_oid> master_commit(git_repository* repository);

/// What the user's hook is told of a build, in hexadecimal: the commit to
/// be built (`commit`, or the clone's HEAD) and, with `from_master` (an
/// upgrade or a rebuild), the clone's master it starts from (empty
/// without one).
struct HookCommits {
  std::string commit;
  std::string from;
};
Result<HookCommits> hook_commits(git_repository* repository, const std::optional<git_oid>& commit,
                                 bool from_master);
/// The seen mark of `repository`, if any.
std::optional<git_oid> seen_mark(git_repository* repository);
/// Moves the seen mark to `commit`: the user accepted it.
Result<> mark_seen(git_repository* repository, const git_oid& commit);

// ---- The recipe check's findings, kept ---------------------------------------

/// The record of the last recipe check in the clone (.git/zek-scan): the
/// commit checked, the master its findings were taken against (none for a
/// first build), and the findings, so that a commit offered again (an
/// upgrade answered no) is not read again. It names the check's version:
/// a record of another version counts as none.
inline constexpr std::string_view SCAN_RECORD_NAME = "zek-scan";
/// The recipe check's findings for `commit` of the clone `repository`, as
/// recipe_findings gives them (review.h), from the record when it holds
/// that check; a check made now is recorded (a record that cannot be
/// written is only a check made again later).
Result<std::vector<Finding>> kept_recipe_findings(git_repository* repository, const git_oid& commit,
                                                  bool against_master);

// ---- Leftovers ------------------------------------------------------------------

/// Removes the temporaries of a record write that a run killed midway left
/// in the git folder of the clone at `clone` (the record's name, a dot and
/// six characters). Only in a run that holds the cache's lock.
void remove_record_leftovers(const std::string& clone);
/// The same for every clone of `cache`.
void remove_record_leftovers(const Cache& cache);

}  // namespace zek
