// Packages built from a moving upstream: a `source` that follows a git
// repository at a branch or at its HEAD builds whatever upstream holds at
// build time, while the package's AUR repository rarely changes. With
// ZEK_DEVEL=on zek remembers, in the clone's git folder, the commit of each
// such source that its last good build started from, and update offers a
// rebuild once upstream has moved on from it.
//
// The record (.git/zek-upstream) has one line per moving source: its commit
// in hexadecimal, its ref and its URL, separated by single spaces. It is
// written whole, by rename, and only after a build that succeeded.
//
// Nothing here writes a line: the lines to say (what moved, what could not
// be checked or recorded) are returned for the operation to write on
// standard error, and none of them ends the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aur.h"
#include "error.h"

namespace zek {

/// The record's file name, in the clone's git folder.
inline constexpr std::string_view UPSTREAM_RECORD_NAME = "zek-upstream";

/// Whether zek follows moving upstreams: ZEK_DEVEL unset, empty or "off"
/// (no), or "on" (yes).
/// Throws FatalStop, naming the variable, for any other value.
bool read_devel_setting();

/// The commit a moving source's ref pointed at when it was asked.
struct UpstreamCommit {
  std::string commit;  // 40 hexadecimal digits
  std::string ref;
  std::string url;
  bool operator==(const UpstreamCommit&) const = default;
};

/// The lines of a record, in file order; a line that is not of the form
/// "COMMIT REF URL" (a full lower-case hexadecimal commit, a ref and a URL
/// without control characters) is left out, as if that source had no
/// record.
std::vector<UpstreamCommit> parse_upstream_record(std::string_view text);
/// The record's text for `commits`.
std::string format_upstream_record(const std::vector<UpstreamCommit>& commits);

/// What a build of the package `name` starts from, when the Aur follows
/// upstream: the lines to say before it (sources that could not be
/// checked), and, when the clone has moving sources, the record to write
/// once the build has succeeded (their commits, asked now; a source that
/// could not be checked keeps its earlier line). Nothing when the Aur does
/// not follow upstream.
struct UpstreamBuild {
  std::vector<std::string> lines;
  std::optional<std::vector<UpstreamCommit>> record;
};
UpstreamBuild prepare_upstream_build(const std::string& name, const std::string& clone, Aur& aur);

/// What update learns of a package whose AUR repository did not move.
struct UpstreamMoves {
  std::vector<std::string> lines;       // each source that moved or could not be checked, in order
  bool moved = false;                   // a source has commits that its last build had not
  bool learned = false;                 // a source had no record yet
  std::vector<UpstreamCommit> current;  // the record to write: now when only learned, else after a rebuild
};
/// Compares the commits of the moving sources of the clone at `clone` with
/// its record.
UpstreamMoves check_moving_sources(const std::string& name, const std::string& clone, Aur& aur);

/// Writes `commits` as the record of the clone at `clone`, whole; the line
/// to say when that fails.
std::optional<std::string> record_upstream(const std::string& name, const std::string& clone,
                                           const std::vector<UpstreamCommit>& commits);

}  // namespace zek
