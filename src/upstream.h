// Packages built from a moving upstream: a `source` that follows a git
// repository at a branch or at its HEAD builds whatever upstream holds at
// build time, while the package's AUR repository rarely changes. With
// ZEK_DEVEL=on zek remembers, in the clone's git folder, the commit of each
// such source that its last good build started from, and update offers a
// rebuild once upstream has moved on from it.
//
// The record (.git/zek-upstream, clone_state.h) is written after a build
// that succeeded, and without a build when update meets a source it had no
// commit for yet.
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
#include "clone_state.h"
#include "error.h"
#include "report.h"

namespace zek {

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

}  // namespace zek
