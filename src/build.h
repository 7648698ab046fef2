// One package built, the same way for every caller: install, each of its
// AUR dependencies, update's upgrade and update's rebuild for a moving
// upstream. Around makepkg ("makepkg -sri" in the clone):
//   first:  the recipe check's findings on standard error (scan.h;
//           ZEK_SCAN), for an upgrade or rebuild only what the commit adds
//           to master; with ZEK_REVIEW=on, the look at what is to be built
//           (review.h), unless the user accepted that commit already
//           (clone_state.h); then the question that decides the build
//           (update's own, or "Build NAME? [Y/n] "), and on yes the mark
//           moves to the commit; with a risky finding and ZEK_SCAN=on,
//           "Build NAME anyway? [y/N] "; then the caller's preparation (the
//           upgrade's check-out); then the user's hook (ZEK_HOOK), run in
//           the clone, whose no is the user's no (the caller's preparation
//           undone);
//   before: the PGP keys its sources are signed with, offered when the
//           user's keyring lacks them; the upstream commits it starts from,
//           when following moving upstreams (ZEK_DEVEL=on);
//   after:  once it has built, the record of those commits; for install
//           and its dependencies, pacman's listing, and the package tracked
//           when pacman lists it (also after a failed build: a split
//           package may have installed parts).
// What goes wrong on the way without ending the run is said on standard
// error; an AppError ends it.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aur.h"
#include "cache.h"
#include "error.h"
#include "scan.h"
#include "settings.h"
#include "tools.h"
#include "upstream.h"

namespace zek {

enum class BuildOutcome : std::uint8_t {
  built,      // makepkg succeeded
  failed,     // makepkg failed, or a dependency it needs did
  not_built,  // not built: the user said no
};

struct BuildRequest {
  std::string name;
  std::string clone;
  /// The upstream commits it starts from, when the caller asked them
  /// already (a rebuild for a moving upstream); else they are asked just
  /// before the build, when following moving upstreams.
  std::optional<std::vector<UpstreamCommit>> upstream = std::nullopt;
  /// Whether pacman's listing decides if it is tracked (install and its
  /// dependencies).
  bool track = false;
  /// Built because another package needs it: pacman is to know it as a
  /// dependency, so that it goes when nothing needs it any more.
  bool as_dependency = false;
  /// The question that decides the build, asked first (update's); install
  /// asks "Build NAME? [Y/n] " only after a look.
  std::optional<std::string> question = std::nullopt;
  /// The commit to be built when it is not the clone's HEAD (an upgrade's
  /// fetched commit), and whether a look without a mark shows the diff
  /// from the clone's master (an upgrade's).
  std::optional<git_oid> commit = std::nullopt;
  bool diff_from_master = false;
  /// The clone, when the caller has it open already (an upgrade's fetch).
  git_repository* repository = nullptr;
  /// The recipe check's findings for the commit, when found ahead.
  std::optional<std::vector<Finding>> findings = std::nullopt;
  /// A rebuild of the clone as it is, for a moving upstream: like an
  /// upgrade, the recipe check says only what differs from master.
  bool rebuild = false;
  /// Runs after a yes, before the build.
  std::function<Result<>()> prepare = nullptr;
  /// Runs when the user's hook says no after `prepare` ran: puts the clone
  /// back as it was before.
  std::function<Result<>()> restore = nullptr;
};

struct BuildRun {
  const Cache& cache;
  const Settings& settings;
  Aur& aur;
  Tools& tools;
};

Result<BuildOutcome> build_package(const BuildRequest& request, const BuildRun& run);

}  // namespace zek
