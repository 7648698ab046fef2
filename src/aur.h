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
// AurClient (aur_client.h) is the real one, made by the entry point for the
// operations that reach the AUR; tests give the operations answers of their
// own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "git.h"
#include "index_answer.h"
#include "scan.h"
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

  /// What the index says of `names`: the package base of each name it
  /// knows and what it depends on, asked in as few requests as the index's
  /// limits allow, sent together; nothing when it cannot answer for them.
  /// Install asks each name once per run: a name answered (or failed)
  /// before is given again without a request, here and by the two below.
  virtual std::optional<InfoAnswer> packages(const std::vector<std::string>& names) = 0;
  /// Asks the index about `names` before it is known whether packages()
  /// will ask for them. The answer is kept, and counts (its failure, and
  /// the notice that follows, included) only once packages() asks for one
  /// of those names; a name never asked for leaves no trace.
  virtual void packages_ahead(const std::vector<std::string>& names) { (void)names; }
  /// The package base that builds `name`, when the index names one other
  /// than `name` itself; nothing when it does not or cannot answer.
  std::optional<std::string> base_building(const std::string& name) {
    const std::optional<InfoAnswer> answer = packages({name});
    if (!answer.has_value()) return std::nullopt;
    const auto found = answer->bases.find(name);
    if (found == answer->bases.end() || found->second == name) return std::nullopt;
    return found->second;
  }
  /// The package bases building `names`, for the names the index knows;
  /// nothing when it cannot answer.
  std::optional<PackageBases> bases(const std::vector<std::string>& names) {
    std::optional<InfoAnswer> answer = packages(names);
    if (!answer.has_value()) return std::nullopt;
    return std::move(answer->bases);
  }
  /// The package bases providing `name`; nothing when it cannot answer.
  virtual std::optional<std::vector<std::string>> providers(const std::string& name) = 0;

  // ---- Cached clones brought up to date: update -------------------------

  /// Starts fetching the clones of `names` (in the cache, in that order)
  /// and, when following upstream, listing the upstream servers of their
  /// moving sources. A name that is refused by check_package_name, or met
  /// before, is not fetched. Once per run.
  virtual void fetch_ahead(std::span<const std::string> names) = 0;
  /// At the turn of fetch_ahead's name number `turn`: its clone, opened,
  /// with the AUR's (or the mirror's) branch fetched into FETCH_HEAD; a
  /// name met before is only opened, and so is a clone that the package
  /// index says has not changed since its last fetch from the AUR (its
  /// FETCH_HEAD is that fetch's).
  virtual Result<Repository> fetched(size_t turn) = 0;
  /// What the package index said of the package base of fetch_ahead's name
  /// number `turn`, before the fetches.
  virtual Standing standing(size_t turn) = 0;
  /// The recipe check's findings for `commit` of that clone against its
  /// master, when they were found ahead, beside its fetch (with the check
  /// on); else nothing, and the build step finds them itself.
  virtual std::optional<std::vector<Finding>> findings_ahead(size_t turn, const git_oid& commit) = 0;

  // ---- Whether the AUR has a package: search ----------------------------

  /// Starts looking up `names`, in that order, each in a private folder
  /// that is gone by the time its answer is given. Once per run.
  virtual void look_up_ahead(std::span<const std::string> names) = 0;
  /// At the turn of look_up_ahead's name number `turn`: whether the AUR
  /// has that package (a package base with a PKGBUILD, or a name its index
  /// knows).
  virtual Result<bool> has_package(size_t turn) = 0;

  // ---- Upstream repositories that packages follow at a moving ref --------

  /// The commit that `source`'s ref points at on its server now. Each URL
  /// is asked once per run (update asks ahead, beside its fetches, for the
  /// moving sources of every clone, when following them); later calls give
  /// the same answer.
  virtual Result<git_oid> upstream_commit(const MovingSource& source) = 0;
};

}  // namespace zek
