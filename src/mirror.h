// The AUR's git mirror, for the runs in which the AUR does not answer: one
// read-only repository in which every package base is a branch of its name,
// holding the AUR's commits (and the packages the AUR has deleted).
//
// The mirror lists all of its branches (about 145,000) on every connection,
// so a run never goes there once per package: the branches it needs are
// fetched together into a private staging repository, and each clone takes
// its objects from there, on disk.
//
// Once one step finds the AUR silent, the run's later steps go straight to
// the mirror. ZEK_MIRROR=off turns all of this off, and the AUR's failures
// are then reported as they stand.
#pragma once

#include <git2.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files.h"
#include "git.h"

namespace zek {

/// Address of the AUR's git mirror (one repository).
inline constexpr std::string_view AUR_MIRROR_URL = ZEK_AUR_MIRROR_URL;

/// Whether the fallback is on: ZEK_MIRROR unset or empty (on), or "off".
/// Throws FatalStop, naming the variable, for any other value.
bool read_mirror_setting();

/// One run's way to the mirror. Fetching, delivering and cloning run in one
/// thread at a time; the AUR's silence may be noted from any thread.
class Mirror {
 public:
  using MakeFolder = std::function<Result<TempDir>()>;

  /// `make_folder` gives the private folder of the staging repository,
  /// when the run first needs it. Fetches go over `connections`; a stop
  /// requested through `stop` cuts a fetch's transfer short (the run's
  /// owner cuts its connections too).
  Mirror(bool enabled, MakeFolder make_folder, Connections& connections, std::stop_token stop = {});

  bool enabled() const { return enabled_; }
  /// Whether a step of this run found the AUR silent (never while off).
  bool aur_silent() const { return aur_silent_.load(std::memory_order_acquire); }
  /// Records that the AUR did not answer, when `error` (a step's failure to
  /// reach it) says so and the fallback is on; gives whether the step is to
  /// go to the mirror.
  bool note_failure(const AppError& error);
  /// The first silence this run met.
  GitError aur_error() const;

  /// Names whose branches the next fetch brings along, so that the names a
  /// run will need come in one connection.
  void expect(std::span<const std::string> names);
  /// Fetches the branches of `names` and of the expected names that this run
  /// has not asked the mirror for yet, all in one connection.
  Result<> fetch(std::span<const std::string> names);
  /// The first time a fetch succeeded: the line that says so.
  std::optional<std::string> take_notice();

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

  const bool enabled_;
  MakeFolder make_folder_;
  Connections& connections_;
  std::stop_token stop_;
  std::atomic<bool> aur_silent_ = false;
  mutable std::mutex silence_mutex_;
  GitError aur_error_;
  std::vector<std::string> expected_;
  std::set<std::string> asked_;
  std::map<std::string, git_oid> tips_;  // refs/heads/NAME: the branches fetched
  bool notice_due_ = false;
  bool notice_given_ = false;
  // The staging repository lives in its folder: freed before it goes.
  std::optional<TempDir> folder_;
  Repository staging_;
};

}  // namespace zek
