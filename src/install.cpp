#include <optional>

#include "build.h"
#include "depends.h"
#include "operations.h"
#include "report.h"
#include "srcinfo.h"

namespace zek {

namespace {

// The package base to build for the name `given`, its clone in the cache:
// `given` itself, or (git having no package of that name) the package base
// that the index names for it. Nothing when there is nothing to build: no
// such package (said on standard error), or a base this run built already.
Result<std::optional<std::string>> package_to_build(const std::string& given, const Cache& cache, Aur& aur,
                                                    const DependencyResolver& dependencies) {
  // The index named the base of a name without a clone before any clone
  // started: no clone of the name first.
  std::optional<std::string> base;
  if (!path_exists(cache.clone_dir(given))) base = aur.base_building(given);
  if (!base.has_value()) {
    // An existing clone is built as it stands: no fetch, no recipe check.
    auto cloned = aur.clone(given);
    if (!cloned) return cloned.error();
    if (*cloned) return std::optional(given);
    base = aur.base_building(given);
  }
  if (base.has_value()) {
    print_out(given + " is built by " + *base + "\n");
    if (dependencies.built(*base)) return std::optional<std::string>();
    auto cloned = aur.clone(*base);
    if (!cloned) return cloned.error();
    if (*cloned) return base;
  }
  print_err("Target (" + given + ") not found.\n");
  return std::optional<std::string>();
}

BuildRequest install_request(const Cache& cache, const std::string& name, bool as_dependency = false) {
  return BuildRequest{
      .name = name, .clone = cache.clone_dir(name), .track = true, .as_dependency = as_dependency};
}

// Builds the plan's dependencies in order, then `name`, telling the resolver
// of each; a dependency that does not build stops the rest, and `name`
// fails with it. Gives what became of `name`.
Result<BuildOutcome> build_planned(const std::string& name, const DependencyPlan& plan,
                                   DependencyResolver& dependencies, const BuildRun& run,
                                   std::vector<std::string>& failed) {
  if (!plan.order.empty()) {
    std::string line = "AUR dependencies of " + name + ": ";
    for (size_t i = 0; i < plan.order.size(); ++i) line.append(i > 0 ? ", " : "").append(plan.order[i]);
    print_out(line + "\n");
  }
  for (const std::string& dependency : plan.order) {
    auto outcome = build_package(install_request(run.cache, dependency, true), run);
    if (!outcome) return outcome.error();
    dependencies.finished(dependency, *outcome);
    if (*outcome == BuildOutcome::not_built) {
      std::string line = name;
      print_err(line.append(": not built: its dependency ").append(dependency).append(" was not accepted\n"));
      return BuildOutcome::not_built;
    }
    if (*outcome != BuildOutcome::built) {
      failed.push_back(dependency);
      return BuildOutcome::failed;
    }
  }
  return build_package(install_request(run.cache, name), run);
}

}  // namespace

Result<> install(Names names, const Cache& cache, const Settings& settings, Aur& aur, Tools& tools) {
  const BuildRun run{cache, settings, aur, tools};
  AurDependencies source(cache, aur, tools);
  DependencyResolver dependencies(source);
  // The whole tree from the index first, then every clone of it at once;
  // the names still come one at a time. A name with a clone is built from
  // it, without the network.
  std::vector<std::string> without_clone;
  for (const std::string& given : names) {
    if (!path_exists(cache.clone_dir(given))) without_clone.push_back(given);
  }
  dependencies.discover(without_clone);
  std::vector<std::string> failed;
  for (const std::string& given : names) {
    // Built already by this run, as a dependency or under this name.
    if (dependencies.built(given)) continue;
    auto found = package_to_build(given, cache, aur, dependencies);
    if (!found) return found.error();
    const std::optional<std::string>& package = *found;
    if (!package.has_value()) continue;
    const std::string& name = *package;

    auto plan = dependencies.plan(name);
    if (!plan) return plan.error();
    if (!plan->problems.empty()) {
      say(plan->problems);
      failed.push_back(name);
      continue;
    }
    auto outcome = build_planned(name, *plan, dependencies, run, failed);
    if (!outcome) return outcome.error();
    if (*outcome == BuildOutcome::failed) failed.push_back(name);
    // Without a .SRCINFO, the package is built as often as it is named, as
    // before dependencies were resolved.
    if (path_exists(join_path(cache.clone_dir(name), SRCINFO_NAME))) {
      dependencies.finished(name, *outcome);
    } else {
      dependencies.forget_installed();
    }
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
