#include <optional>

#include "clones.h"
#include "depends.h"
#include "operations.h"
#include "report.h"
#include "srcinfo.h"
#include "store.h"
#include "tools.h"

namespace zek {

namespace {

// makepkg in the clone, then pacman's listing: recorded when it shows up.
// Gives whether the build succeeded.
Result<bool> build_and_track(const Cache& cache, const std::string& name) {
  const bool built = run_makepkg(cache.clone_dir(name)).succeeded();
  auto installed = list_installed_packages();
  if (!installed) return installed.error();
  // A substring test on purpose: a split package whose base name is not
  // itself a package name still shows up as part of its parts' names.
  if (installed->find(name) != std::string::npos) {
    if (auto tracked = track_package(cache, name); !tracked) return tracked.error();
  }
  return built;
}

}  // namespace

Result<> install(Names names, const Cache& cache) {
  AurDependencies source(cache);
  DependencyResolver dependencies(source);
  std::vector<std::string> failed;
  for (const std::string& name : names) {
    // Built already by this run, as a dependency or under this name.
    if (dependencies.built.contains(name)) continue;
    const std::string clone = cache.clone_dir(name);
    // An existing clone is built as it stands: no fetch, no recipe check.
    auto cloned = clone_into_cache(cache, name);
    if (!cloned) return cloned.error();
    if (!*cloned) {
      print_err("Target (" + name + ") not found.\n");
      continue;
    }

    auto plan = dependencies.plan(name);
    if (!plan) return plan.error();
    if (const std::optional<std::string>& problem = plan->problem; problem.has_value()) {
      print_err(problem.value() + "\n");
      failed.push_back(name);
      continue;
    }
    if (!plan->order.empty()) {
      std::string line = "AUR dependencies of " + name + ": ";
      for (size_t i = 0; i < plan->order.size(); ++i) line += (i > 0 ? ", " : "") + plan->order[i];
      print_out(line + "\n");
    }
    bool dependencies_built = true;
    for (const std::string& dependency : plan->order) {
      auto built = build_and_track(cache, dependency);
      if (!built) return built.error();
      if (!*built) {
        failed.push_back(dependency);
        dependencies_built = false;
        break;
      }
      dependencies.built.insert(dependency);
    }
    if (!dependencies_built) {
      failed.push_back(name);
      continue;
    }

    auto built = build_and_track(cache, name);
    if (!built) return built.error();
    if (!*built) {
      failed.push_back(name);
    } else if (path_exists(join_path(clone, SRCINFO_NAME))) {
      dependencies.built.insert(name);
    }
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
