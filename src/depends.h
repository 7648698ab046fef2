// Install's AUR dependencies. `makepkg -s` installs what the sync
// repositories have; what they do not have must come from the AUR first.
// The walk asks its questions of a DependencySource: which dependencies are
// missing, which the repositories provide, which package base builds a name
// or provides it (the AUR's package index), and what a package base of the
// AUR depends on. The real source (AurDependencies) asks the tools and the
// run's Aur, which brings the packages' clones into the cache; tests give
// answers of their own.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "aur.h"
#include "build.h"
#include "cache.h"
#include "error.h"
#include "index_answer.h"
#include "report.h"
#include "tools.h"

namespace zek {

class DependencySource {
 public:
  virtual ~DependencySource() = default;
  /// The entries of `dependencies` that are not installed, in their order.
  virtual Result<std::vector<std::string>> missing(const std::vector<std::string>& dependencies) = 0;
  /// The entries of `dependencies` that the sync repositories can provide,
  /// so that makepkg -s installs them itself.
  virtual Result<std::vector<std::string>> in_repositories(const std::vector<std::string>& dependencies) = 0;
  /// The package bases that build `names`, for the names the AUR's package
  /// index knows; nothing when the index cannot be used.
  virtual std::optional<PackageBases> index_bases(const std::vector<std::string>& names) = 0;
  /// The package bases that provide `name`; nothing when the index cannot
  /// be used.
  virtual std::optional<std::vector<std::string>> index_providers(const std::string& name) = 0;
  /// What the index says of `names`: their package bases and what they
  /// depend on; nothing when it cannot be used (and for a source without
  /// one).
  virtual std::optional<InfoAnswer> index_packages(const std::vector<std::string>& names) {
    (void)names;
    return std::nullopt;
  }
  /// `names` may be asked of index_packages next: the source may ask the
  /// index about them now. Called while the repositories are asked.
  virtual void index_ahead(const std::vector<std::string>& names) { (void)names; }
  /// The AUR package bases whose dependencies the walk asks for next, in
  /// that order: the source may start on all of them at once.
  virtual void clone_ahead(const std::vector<std::string>& bases) { (void)bases; }
  /// What the AUR package base `name` depends on (from its .SRCINFO; none
  /// without one), or nothing when the AUR has no such package.
  virtual Result<std::optional<std::vector<std::string>>> aur_dependencies(const std::string& name) = 0;
};

/// The real answers: the tools (pacman) for the first two, and the run's
/// Aur for the index and the packages' clones in the cache.
class AurDependencies final : public DependencySource {
 public:
  AurDependencies(const Cache& cache, Aur& aur, Tools& tools);
  Result<std::vector<std::string>> missing(const std::vector<std::string>& dependencies) override;
  Result<std::vector<std::string>> in_repositories(const std::vector<std::string>& dependencies) override;
  std::optional<PackageBases> index_bases(const std::vector<std::string>& names) override;
  std::optional<std::vector<std::string>> index_providers(const std::string& name) override;
  std::optional<InfoAnswer> index_packages(const std::vector<std::string>& names) override;
  void index_ahead(const std::vector<std::string>& names) override;
  void clone_ahead(const std::vector<std::string>& bases) override;
  Result<std::optional<std::vector<std::string>>> aur_dependencies(const std::string& name) override;

 private:
  const Cache& cache_;
  Aur& aur_;
  Tools& tools_;
  std::string arch_;
};

/// What must happen before a package can be built.
struct DependencyPlan {
  /// AUR package bases to build first, each after its own dependencies.
  std::vector<std::string> order;
  /// Why the package cannot be built (a dependency found nowhere, or a
  /// cycle); nothing is built then. None: it can be.
  Notes problems;
};

/// The questions to the system go out once a level: what of a level's
/// dependencies is installed (asked again after a build, which may have
/// changed it), and what the sync repositories provide (kept for the run:
/// zek never syncs them).
class DependencyResolver {
 public:
  explicit DependencyResolver(DependencySource& source) : source_(source) {}

  /// Before any clone: the tree of `names` (the names given, those without
  /// a clone yet) as the index tells it, level by level, each name asked
  /// once, then every package base found cloned at once. A name the index
  /// does not know is cloned under its own name; when the index cannot be
  /// used, `names` are. Only asks: each plan's walk over the clones
  /// decides, and a dependency the index did not name is found there.
  void discover(const std::vector<std::string>& names);
  /// Resolves the dependencies of the AUR package `name`. Failures of the
  /// source are AppErrors; a package that cannot be built is a plan with a
  /// problem.
  Result<DependencyPlan> plan(const std::string& name);

  /// The build of `name` has ended with `outcome`: one that built is never
  /// built again by this run. Told of every build the plans asked for.
  void finished(const std::string& name, BuildOutcome outcome);
  /// A build the resolver is not told of has run: what is installed is
  /// asked again.
  void forget_installed() { installed_.clear(); }
  /// Whether this run has built `name`.
  bool built(const std::string& name) const { return built_.contains(name); }

 private:
  struct Walk;
  /// Goes through the packages the walk will need, level by level, before
  /// the walk itself: each level's names go to the index in one request,
  /// and their clones start together. Only asks; failures and problems are
  /// the walk's to meet, in its order.
  void explore(const std::string& root, const std::vector<std::string>& dependencies, Walk& walk);
  /// Plans the AUR dependencies of `base`, depth first.
  Result<> visit(const std::string& base, const std::vector<std::string>& dependencies, Walk& walk);
  /// What of `dependencies` is installed, and what of the rest the sync
  /// repositories provide, for those not known yet: one question each.
  Result<> learn(const std::vector<std::string>& dependencies);
  /// The two halves of learn: what is installed, then (all of them known
  /// installed or not) what the repositories provide.
  Result<> learn_installed(const std::vector<std::string>& dependencies);
  Result<> learn_repositories(const std::vector<std::string>& dependencies);
  /// learn() for a level of the tree's pass, the index asked ahead about
  /// the names the next level may hold (not `asked`, not `asked_ahead`,
  /// which gains them) while the repositories are asked.
  Result<> learn_level(const std::vector<std::string>& dependencies, const std::set<std::string>& asked,
                       std::set<std::string>& asked_ahead);
  /// The entries of `dependencies` that neither the system nor this walk has,
  /// and the repositories cannot provide.
  Result<std::vector<std::string>> needed_from_aur(const std::vector<std::string>& dependencies, Walk& walk);
  /// The AUR package base to build for `dependency`; nothing when it cannot
  /// be built, with the reason in `problem`.
  std::optional<std::string> base_building(const std::string& dependency,
                                           const std::optional<PackageBases>& known, Walk& walk,
                                           std::optional<std::string>& problem);
  /// The source's answers, asked once per walk.
  const Result<std::optional<std::vector<std::string>>>& aur_dependencies(const std::string& base,
                                                                          Walk& walk);
  std::optional<PackageBases> index_bases(const std::vector<std::string>& names, Walk& walk);

  DependencySource& source_;
  std::set<std::string> built_;
  std::map<std::string, bool> installed_;        // dependency -> whether it is satisfied
  std::map<std::string, bool> in_repositories_;  // dependency -> whether the repositories provide it
};

}  // namespace zek
