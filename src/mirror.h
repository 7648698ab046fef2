// The AUR's git mirror, for the runs in which the AUR does not answer: one
// read-only repository in which every package base is a branch of its name,
// holding the AUR's commits (and the packages the AUR has deleted).
//
// The mirror lists all of its branches (about 145,000) on every connection,
// so a run never goes there once per package: the branches it needs are
// fetched together into a private staging repository, and each clone takes
// its objects from there, on disk.
//
// When to go there is decided above (fallback.h); this is the repository.
#pragma once

#include <git2.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "error.h"
#include "files.h"
#include "git.h"

namespace zek {

/// Address of the AUR's git mirror (one repository).
inline constexpr std::string_view AUR_MIRROR_URL = ZEK_AUR_MIRROR_URL;

/// The mirror's repository as one run sees it: the branches it fetched,
/// in a private staging repository, and the clones made or brought up to
/// date from there. One thread at a time. Which branches to fetch, and
/// when, is the caller's decision.
class MirrorRepository {
 public:
  using MakeFolder = std::function<Result<TempDir>()>;

  /// `make_folder` gives the private folder of the staging repository,
  /// when the run first needs it. Fetches go over `connections`; a stop
  /// requested through `stop` cuts a fetch's transfer short (the run's
  /// owner cuts its connections too).
  MirrorRepository(MakeFolder make_folder, Connections& connections, std::stop_token stop = {});

  /// Fetches the branches `names` (none fetched before), all in one
  /// connection.
  Result<> fetch(std::span<const std::string> names);
  /// The tip of branch `name`, when the mirror has it (fetched before).
  std::optional<git_oid> tip(const std::string& name) const;
  /// Whether branch `name` has a PKGBUILD at its top.
  bool branch_has_pkgbuild(const std::string& name) const;
  /// Gives the clone at `clone` what branch `name` has that its HEAD
  /// lacks, and points its FETCH_HEAD at the branch, as a fetch would.
  Result<> deliver(const std::string& name, const std::string& clone) const;
  /// Makes a new clone of branch `name` at `dir` (which must not exist):
  /// master and origin/master at the branch's tip, checked out, and
  /// "origin" at `origin_url`, so that later runs fetch from there.
  Result<> clone(const std::string& name, const std::string& dir, const std::string& origin_url) const;

 private:
  Result<> open_staging();

  MakeFolder make_folder_;
  Connections& connections_;
  std::stop_token stop_;
  std::map<std::string, git_oid> tips_;  // refs/heads/NAME: the branches fetched
  // The staging repository lives in its folder: freed before it goes.
  std::optional<TempDir> folder_;
  Repository staging_;
};

/// Whether `name` can be a branch at all: git's rules for reference names
/// are narrower than the package name check.
bool can_be_branch(const std::string& name);

}  // namespace zek
