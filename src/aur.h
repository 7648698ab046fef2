// The one way between zek and the AUR. The operations ask an Aur for what
// they need of it and talk to the user themselves; everything between zek
// and the AUR lives behind it: the clones and fetches of the packages'
// repositories (from the AUR, or from its git mirror once the AUR has not
// answered), the package index, the record of the AUR's silence and the
// notices written once per run, the work done ahead of each package's turn,
// and the progress line of the transfers the user waits for; and, for the
// packages built from a moving upstream, the reference listings of their
// upstream servers.
//
// The answers come at each package's turn, in the order the operation asks
// for them; the work behind them may have started long before (the *_ahead
// calls). A call at a package's turn may write the run's once-only notices
// on standard error before it returns, so they come before whatever the
// operation writes next. Each throws WorkStopped once an interrupt has
// stopped the run.
//
// AurClient is the real one, made by the entry point for the operations that
// reach the AUR; tests give the operations answers of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "ahead.h"
#include "cache.h"
#include "error.h"
#include "git.h"
#include "index.h"
#include "mirror.h"
#include "net.h"
#include "srcinfo.h"

namespace zek {

class Aur {
 public:
  virtual ~Aur() = default;

  // ---- Clones in the cache: install and its dependencies ----------------

  /// Starts making the cache's clones of `names`, a few at a time, before
  /// their turns come; names asked for before are left as they are.
  virtual void clone_ahead(std::span<const std::string> names) = 0;
  /// At `name`'s turn: its clone in the cache, made now when it was not
  /// started ahead, made whole or not at all. An existing clone is kept as
  /// it stands. False when the AUR (or its mirror) has no such package.
  virtual Result<bool> clone(const std::string& name) = 0;

  // ---- The package index ------------------------------------------------

  /// The package base that builds `name`, when the index names one other
  /// than `name` itself; nothing when it does not or cannot answer.
  virtual std::optional<std::string> base_building(const std::string& name) = 0;
  /// The package bases building `names` (one request), for the names the
  /// index knows; nothing when it cannot answer.
  virtual std::optional<PackageBases> bases(const std::vector<std::string>& names) = 0;
  /// The package bases providing `name`; nothing when it cannot answer.
  virtual std::optional<std::vector<std::string>> providers(const std::string& name) = 0;

  // ---- Cached clones brought up to date: update -------------------------

  /// Starts fetching the clones of `names` (in the cache, in that order)
  /// and, when following upstream, listing the upstream servers of their
  /// moving sources. A name that is refused by check_package_name, or met
  /// before, is not fetched.
  virtual void fetch_ahead(std::span<const std::string> names) = 0;
  /// At the turn of fetch_ahead's name number `turn`: its clone, opened,
  /// with the AUR's (or the mirror's) branch fetched into FETCH_HEAD; a
  /// name met before is only opened.
  virtual Result<Repository> fetched(size_t turn) = 0;

  // ---- Whether the AUR has a package: search ----------------------------

  /// Starts looking up `names`, in that order, each in a private folder
  /// that is gone by the time its answer is given.
  virtual void look_up_ahead(std::span<const std::string> names) = 0;
  /// At the turn of look_up_ahead's name number `turn`: whether the AUR
  /// has that package (a package base with a PKGBUILD, or a name its index
  /// knows).
  virtual Result<bool> has_package(size_t turn) = 0;

  // ---- Upstream repositories that packages follow at a moving ref --------

  /// Whether this run looks at the upstream of packages built from a
  /// moving ref (ZEK_DEVEL=on).
  virtual bool follows_upstream() const = 0;
  /// The commit that `source`'s ref points at on its server now. Each URL
  /// is asked once per run (update asks ahead, beside its fetches, for the
  /// moving sources of every clone); later calls give the same answer.
  virtual Result<git_oid> upstream_commit(const MovingSource& source) = 0;
};

/// Where a run's temporary folders go: into the cache, for the runs that
/// hold its lock, else private folders under /tmp.
enum class TempFolders : std::uint8_t { in_cache, private_tmp };

/// The real way: libgit2 and libcurl over the network. Needs the GitLibrary
/// and CurlLibrary to outlive it.
class AurClient final : public Aur {
 public:
  /// `stop` (an interrupt) cuts every transfer and connection of the run
  /// at once.
  AurClient(const Cache& cache, TempFolders temp_folders, bool mirror_enabled, bool follows_upstream,
            const NetSettings& settings, std::stop_token stop);
  ~AurClient() override;
  AurClient(const AurClient&) = delete;
  AurClient& operator=(const AurClient&) = delete;

  void clone_ahead(std::span<const std::string> names) override;
  Result<bool> clone(const std::string& name) override;
  std::optional<std::string> base_building(const std::string& name) override;
  std::optional<PackageBases> bases(const std::vector<std::string>& names) override;
  std::optional<std::vector<std::string>> providers(const std::string& name) override;
  void fetch_ahead(std::span<const std::string> names) override;
  Result<Repository> fetched(size_t turn) override;
  void look_up_ahead(std::span<const std::string> names) override;
  Result<bool> has_package(size_t turn) override;
  bool follows_upstream() const override { return follows_upstream_; }
  Result<git_oid> upstream_commit(const MovingSource& source) override;

 private:
  // One package's work, done ahead in a worker or at its turn.
  struct CloneAttempt {
    Result<bool> placed = false;          // in the cache, or no such package
    std::optional<AppError> aur_failure;  // the AUR's clone failed
    bool left_to_mirror = false;          // not tried: the AUR was silent by then
  };
  struct Fetch {
    std::vector<std::string> removed_locks;
    std::optional<Result<Repository>> repository;  // absent: not fetched ahead
    bool left_to_mirror = false;
  };
  struct Lookup {
    std::optional<Result<TempDir>> clone;  // absent: left to the mirror
  };

  Result<TempDir> make_temp_dir() const;
  Result<bool> place_clone(TempDir& staging, const std::string& staged, const std::string& clone) const;
  CloneAttempt clone_from_aur(const std::string& name);
  Result<bool> clone_from_mirror(const std::string& name);
  Fetch fetch_from_aur(size_t turn);
  Result<Repository> fetch_from_mirror(size_t turn, const AppError& aur_failure);
  Lookup look_up_in_aur(size_t turn);
  using RefListing = Result<std::map<std::string, git_oid>>;
  /// The reference listing of the server at `url`: listed by the first
  /// thread that asks, waited for by the others.
  RefListing listing(const std::string& url);
  /// Asks the upstream servers of the moving sources of fetch_ahead's
  /// clone number `turn`.
  bool list_upstream_ahead(size_t turn);
  /// Throws WorkStopped once the run is stopped.
  void check_stop() const;
  /// The mirror's notice, then the index's, when due.
  void say_notices();
  void cancel_work(bool cancel) { connections_.refuse(cancel); }

  const Cache& cache_;
  const TempFolders temp_folders_;
  const bool follows_upstream_;
  const std::string arch_;
  std::stop_token stop_;
  Connections connections_;
  std::stop_callback<std::function<void()>> cut_on_stop_;
  Mirror mirror_;
  PackageIndex index_;

  // install: the names started ahead (in pool order) and the pool turns of
  // those whose turn has not come yet.
  std::mutex clone_names_mutex_;
  std::deque<std::string> clone_names_;
  std::map<std::string, size_t> clone_turns_;
  std::set<std::string> cloned_ahead_;
  // update and search: their names, and which ones are fetched.
  std::vector<std::string> names_;
  std::vector<bool> wanted_;
  // The upstream listings of the run, one per URL.
  std::mutex listings_mutex_;
  std::map<std::string, std::shared_future<RefListing>> listings_;
  // The pools go first, before anything their work uses.
  std::optional<WorkAhead<CloneAttempt>> clones_;
  std::optional<WorkAhead<Fetch>> fetches_;
  std::optional<WorkAhead<Lookup>> lookups_;
  std::optional<WorkAhead<bool>> upstream_listings_;
};

}  // namespace zek
