#include <optional>
#include <set>

#include "aur.h"
#include "depends.h"
#include "operations.h"
#include "report.h"
#include "srcinfo.h"
#include "store.h"
#include "toolbox.h"
#include "upstream.h"

namespace zek {

namespace {

// makepkg in the clone, then pacman's listing: recorded when it shows up.
// Gives whether the build succeeded.
Result<bool> build_and_track(const Cache& cache, Aur& aur, Tools& tools, const std::string& name) {
  const std::string clone = cache.clone_dir(name);
  tools.offer_missing_pgp_keys(name, clone);
  // With ZEK_DEVEL=on, the upstream commits it builds from are recorded
  // once it has built.
  const UpstreamBuild upstream = prepare_upstream_build(name, clone, aur);
  for (const std::string& line : upstream.lines) print_err(line);
  const bool built = tools.build(clone);
  if (built && upstream.record.has_value()) {
    if (auto failed = record_upstream(name, clone, *upstream.record)) print_err(*failed);
  }
  auto installed = tools.installed_packages();
  if (!installed) return installed.error();
  // A substring test on purpose: a split package whose base name is not
  // itself a package name still shows up as part of its parts' names.
  if (installed->find(name) != std::string::npos) {
    if (auto tracked = track_package(cache, name); !tracked) return tracked.error();
  }
  return built;
}

// The package base to build for the name `given`, its clone in the cache:
// `given` itself, or (git having no package of that name) the package base
// that the index names for it. Nothing when there is nothing to build: no
// such package (said on standard error), or a base this run built already.
Result<std::optional<std::string>> package_to_build(const std::string& given, Aur& aur,
                                                    const std::set<std::string>& built) {
  // An existing clone is built as it stands: no fetch, no recipe check.
  auto cloned = aur.clone(given);
  if (!cloned) return cloned.error();
  if (*cloned) return std::optional(given);
  const std::optional<std::string> base = aur.base_building(given);
  if (base.has_value()) {
    print_out(given + " is built by " + *base + "\n");
    if (built.contains(*base)) return std::optional<std::string>();
    cloned = aur.clone(*base);
    if (!cloned) return cloned.error();
    if (*cloned) return base;
  }
  print_err("Target (" + given + ") not found.\n");
  return std::optional<std::string>();
}

// Builds the plan's dependencies in order, then `name`; each one built goes
// to `built`, and what failed to `failed` (a dependency that fails stops the
// rest, and `name` fails with it).
Result<> build_planned(const Cache& cache, Aur& aur, Tools& tools, const std::string& name,
                       const DependencyPlan& plan, std::set<std::string>& built,
                       std::vector<std::string>& failed) {
  if (!plan.order.empty()) {
    std::string line = "AUR dependencies of " + name + ": ";
    for (size_t i = 0; i < plan.order.size(); ++i) line.append(i > 0 ? ", " : "").append(plan.order[i]);
    print_out(line + "\n");
  }
  for (const std::string& dependency : plan.order) {
    auto dependency_built = build_and_track(cache, aur, tools, dependency);
    if (!dependency_built) return dependency_built.error();
    if (!*dependency_built) {
      failed.push_back(dependency);
      failed.push_back(name);
      return {};
    }
    built.insert(dependency);
  }
  auto name_built = build_and_track(cache, aur, tools, name);
  if (!name_built) return name_built.error();
  if (!*name_built) {
    failed.push_back(name);
  } else if (path_exists(join_path(cache.clone_dir(name), SRCINFO_NAME))) {
    built.insert(name);
  }
  return {};
}

}  // namespace

Result<> install(Names names, const Cache& cache, Aur& aur, Tools& tools) {
  // Every name's clone starts at once; the names still come one at a time.
  aur.clone_ahead(names);
  AurDependencies source(cache, aur, tools);
  DependencyResolver dependencies(source);
  std::vector<std::string> failed;
  for (const std::string& given : names) {
    // Built already by this run, as a dependency or under this name.
    if (dependencies.built.contains(given)) continue;
    auto found = package_to_build(given, aur, dependencies.built);
    if (!found) return found.error();
    const std::optional<std::string>& package = *found;
    if (!package.has_value()) continue;
    const std::string& name = *package;

    auto plan = dependencies.plan(name);
    if (!plan) return plan.error();
    if (const std::optional<std::string>& problem = plan->problem; problem.has_value()) {
      print_err(*problem + "\n");
      failed.push_back(name);
      continue;
    }
    if (auto built = build_planned(cache, aur, tools, name, *plan, dependencies.built, failed); !built)
      return built;
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
