// Packages built from a moving upstream: a `source` that follows a git
// repository at a branch or at its HEAD builds whatever upstream holds at
// build time, while the package's AUR repository rarely changes. With
// ZEK_DEVEL=on zek remembers, in the clone's git folder, the commit of each
// such source that its last good build started from, and update offers a
// rebuild once upstream has moved on from it.
//
// The record (.git/zek-upstream) has one line per moving source: its commit
// in hexadecimal, its ref and its URL, separated by single spaces. It is
// written whole, by rename: after a build that succeeded, and without a
// build when update meets a source it had no commit for yet.
//
// Nothing here writes a line: what moved, or could not be checked or
// recorded, comes back as Notes for the caller to say, and none of it ends
// the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aur.h"
#include "error.h"
#include "report.h"

namespace zek {

/// The record's file name, in the clone's git folder.
inline constexpr std::string_view UPSTREAM_RECORD_NAME = "zek-upstream";

/// The commit a moving source's ref pointed at when it was asked.
struct UpstreamCommit {
  std::string commit;  // 40 hexadecimal digits (64 for a SHA-256 repository)
  std::string ref;
  std::string url;
  bool operator==(const UpstreamCommit&) const = default;
};

/// The lines of a record, in file order; a line that is not of the form
/// "COMMIT REF URL" (a full lower-case hexadecimal commit of 40 or 64
/// digits, a ref and a URL
/// without control characters) is left out, as if that source had no
/// record.
std::vector<UpstreamCommit> parse_upstream_record(std::string_view text);
/// The record's text for `commits`.
std::string format_upstream_record(const std::vector<UpstreamCommit>& commits);

/// What a build of the package `name` starts from, when following moving
/// upstreams: what to say before it (sources that could not be checked),
/// and, when the clone has moving sources, the record to write once the
/// build has succeeded (their commits, asked now; a source that could not
/// be checked keeps its earlier line).
struct UpstreamBuild {
  Notes notes;
  std::optional<std::vector<UpstreamCommit>> record;
};
UpstreamBuild prepare_upstream_build(const std::string& name, const std::string& clone, Aur& aur);

/// What update learns of a package whose AUR repository did not move.
struct UpstreamMoves {
  Notes notes;                          // each source that moved or could not be checked, in order
  bool moved = false;                   // a source has commits that its last build had not
  bool learned = false;                 // a source had no record yet
  std::vector<UpstreamCommit> current;  // the record to write: now when only learned, else after a rebuild
};
/// Compares the commits of the moving sources of the clone at `clone` with
/// its record.
UpstreamMoves check_moving_sources(const std::string& name, const std::string& clone, Aur& aur);

/// Writes `commits` as the record of the clone at `clone`, whole; what to
/// say when that fails.
Notes record_upstream(const std::string& name, const std::string& clone,
                      const std::vector<UpstreamCommit>& commits);

}  // namespace zek
