// Install's AUR dependencies. `makepkg -s` installs what the sync
// repositories have; what they do not have must come from the AUR first.
// The clone's .SRCINFO names the dependencies, `pacman -T` says which are
// missing, pacman's sync databases say which makepkg can install itself, and
// the rest are cloned from the AUR into the cache, as install clones, and
// resolved the same way in turn.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error.h"

namespace zek {

/// What must happen before a package can be built.
struct DependencyPlan {
  /// AUR packages to build first, each after its own dependencies; their
  /// clones are in the cache.
  std::vector<std::string> order;
  /// Why the package cannot be built (a dependency found nowhere, or a
  /// cycle), as a line for standard error; nothing is built then.
  std::optional<std::string> problem;
};

class DependencyResolver {
 public:
  explicit DependencyResolver(const std::string& cache_dir);

  /// Resolves the dependencies of the package whose clone is in the cache.
  /// A clone without .SRCINFO has none. Network and tool failures are
  /// AppErrors; a package that cannot be built is a plan with a problem.
  Result<DependencyPlan> plan(const std::string& name);

  /// Packages built by this run, never built again by it.
  std::set<std::string> built;

 private:
  struct Walk;
  Result<> visit(const std::string& name, Walk& walk);

  const std::string& cache_dir_;
  std::string arch_;
};

}  // namespace zek
