#include <optional>
#include <span>
#include <variant>

#include "clones.h"
#include "depends.h"
#include "index.h"
#include "mirror.h"
#include "operations.h"
#include "prompts.h"
#include "report.h"
#include "srcinfo.h"
#include "store.h"
#include "tools.h"

namespace zek {

namespace {

// makepkg in the clone, then pacman's listing: recorded when it shows up.
// Gives whether the build succeeded.
Result<bool> build_and_track(const Cache& cache, const std::string& name) {
  offer_missing_pgp_keys(name, cache.clone_dir(name));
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

void say_notices(PackageIndex& index, Mirror& mirror) {
  if (auto notice = mirror.take_notice()) print_err(*notice);
  if (auto notice = index.take_notice()) print_err(*notice);
}

// The package base that the AUR's package index names for `name`, when git
// has no package of that name (a member of a split package); nothing when
// the index does not know it, or names `name` itself, or the AUR is silent.
std::optional<std::string> base_from_index(PackageIndex& index, Mirror& mirror, const std::string& name) {
  if (mirror.aur_silent()) return std::nullopt;
  auto answer = index.bases(std::span(&name, 1));
  say_notices(index, mirror);
  const auto* bases = std::get_if<PackageBases>(&answer);
  if (bases == nullptr) return std::nullopt;
  const auto found = bases->find(name);
  if (found == bases->end() || found->second == name) return std::nullopt;
  return found->second;
}

}  // namespace

Result<> install(Names names, const Cache& cache) {
  Mirror mirror(read_mirror_setting(), [&] { return cache.make_temp_dir(); });
  // Should the AUR be silent, the mirror is asked for all of them at once.
  mirror.expect(names);
  PackageIndex index;
  AurDependencies source(cache, index, mirror);
  DependencyResolver dependencies(source);
  std::vector<std::string> failed;
  for (const std::string& given : names) {
    // Built already by this run, as a dependency or under this name.
    if (dependencies.built.contains(given)) continue;
    // An existing clone is built as it stands: no fetch, no recipe check.
    auto cloned = clone_into_cache(cache, given, mirror);
    say_notices(index, mirror);
    if (!cloned) return cloned.error();
    std::string name = given;
    if (!*cloned) {
      const std::optional<std::string> base = base_from_index(index, mirror, given);
      if (base.has_value()) {
        print_out(given + " is built by " + *base + "\n");
        if (dependencies.built.contains(*base)) continue;
        cloned = clone_into_cache(cache, *base, mirror);
        say_notices(index, mirror);
        if (!cloned) return cloned.error();
        name = *base;
      }
    }
    if (!*cloned) {
      print_err("Target (" + given + ") not found.\n");
      continue;
    }
    const std::string clone = cache.clone_dir(name);

    auto plan = dependencies.plan(name);
    say_notices(index, mirror);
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
