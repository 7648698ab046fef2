#include "depends.h"

#include <algorithm>

#include "srcinfo.h"
#include "tools.h"

namespace zek {

AurDependencies::AurDependencies(const Cache& cache, Aur& aur, Tools& tools)
    : cache_(cache), aur_(aur), tools_(tools), arch_(machine_architecture()) {}

Result<std::vector<std::string>> AurDependencies::missing(const std::vector<std::string>& dependencies) {
  return tools_.unsatisfied(dependencies);
}

Result<bool> AurDependencies::in_repositories(const std::string& dependency) {
  return tools_.in_repositories(dependency);
}

std::optional<PackageBases> AurDependencies::index_bases(const std::vector<std::string>& names) {
  return aur_.bases(names);
}

std::optional<std::vector<std::string>> AurDependencies::index_providers(const std::string& name) {
  return aur_.providers(name);
}

void AurDependencies::clone_ahead(const std::vector<std::string>& bases) { aur_.clone_ahead(bases); }

Result<std::optional<std::vector<std::string>>> AurDependencies::aur_dependencies(const std::string& name) {
  auto cloned = aur_.clone(name);
  if (!cloned) return cloned.error();
  if (!*cloned) return std::optional<std::vector<std::string>>();
  const std::string srcinfo = join_path(cache_.clone_dir(name), SRCINFO_NAME);
  if (!path_exists(srcinfo)) return std::optional(std::vector<std::string>());
  auto dependencies = read_srcinfo_dependencies(srcinfo, arch_);
  if (!dependencies) return dependencies.error();
  return std::optional(std::move(*dependencies));
}

struct DependencyResolver::Walk {
  std::string root;
  std::vector<std::string> path;  // from the root to the package being visited
  std::set<std::string> planned;
  DependencyPlan plan;
};

Result<DependencyPlan> DependencyResolver::plan(const std::string& name) {
  auto dependencies = source_.aur_dependencies(name);
  if (!dependencies) return dependencies.error();
  Walk walk{name, {name}, {}, {}};
  if (const std::optional<std::vector<std::string>>& found = *dependencies; found.has_value()) {
    if (auto visited = visit(name, *found, walk); !visited) return visited.error();
  }
  if (walk.plan.problem) walk.plan.order.clear();
  return std::move(walk.plan);
}

Result<std::vector<std::string>> DependencyResolver::needed_from_aur(
    const std::vector<std::string>& dependencies, const Walk& walk) {
  auto missing = source_.missing(dependencies);
  if (!missing) return missing.error();
  std::vector<std::string> from_aur;
  for (const std::string& dependency : *missing) {
    const std::string name(dependency_name(dependency));
    if (built.contains(name) || walk.planned.contains(name)) continue;
    auto provided = source_.in_repositories(dependency);
    if (!provided) return provided.error();
    if (!*provided) from_aur.push_back(dependency);
  }
  return from_aur;
}

std::optional<std::string> DependencyResolver::base_building(const std::string& dependency,
                                                             const std::optional<PackageBases>& known,
                                                             Walk& walk) {
  const std::string name(dependency_name(dependency));
  const std::string cannot_build = "Cannot build " + walk.root + ": its dependency " + dependency;
  if (!check_package_name(name).ok()) {
    walk.plan.problem = cannot_build + " is in neither the repositories nor the AUR";
    return std::nullopt;
  }
  // Without the index, or when nothing in it has the name, the AUR's git
  // is asked under the name itself.
  if (!known.has_value()) return name;
  if (const auto found = known->find(name); found != known->end()) return found->second;
  const auto providers = source_.index_providers(name);
  if (!providers.has_value() || providers->empty()) return name;
  if (providers->size() == 1) return providers->front();
  std::string problem = cannot_build + " is provided by several AUR packages: ";
  for (size_t i = 0; i < providers->size(); ++i) problem.append(i > 0 ? ", " : "").append((*providers)[i]);
  walk.plan.problem = std::move(problem);
  return std::nullopt;
}

Result<> DependencyResolver::visit(const std::string& base, const std::vector<std::string>& dependencies,
                                   Walk& walk) {
  // What the repositories cannot provide comes from the AUR.
  auto from_aur = needed_from_aur(dependencies, walk);
  if (!from_aur) return from_aur.error();
  if (from_aur->empty()) return {};
  // The index says which package base builds each, in one request.
  std::vector<std::string> names;
  for (const std::string& dependency : *from_aur) {
    if (const std::string name(dependency_name(dependency)); check_package_name(name).ok())
      names.push_back(name);
  }
  const std::optional<PackageBases> known = names.empty() ? PackageBases{} : source_.index_bases(names);
  // Their clones start together; the names the index does not know wait
  // for their providers, at their turn.
  std::vector<std::string> ahead;
  for (const std::string& name : names) {
    if (!known.has_value()) {
      ahead.push_back(name);
    } else if (const auto found = known->find(name); found != known->end() && found->second != base) {
      ahead.push_back(found->second);
    }
  }
  source_.clone_ahead(ahead);

  for (const std::string& dependency : *from_aur) {
    const std::optional<std::string> dependency_base = base_building(dependency, known, walk);
    if (!dependency_base.has_value()) return {};  // a problem
    // Built with the package itself: another package of its own base.
    if (*dependency_base == base) continue;
    if (built.contains(*dependency_base) || walk.planned.contains(*dependency_base)) continue;

    if (auto at = std::find(walk.path.begin(), walk.path.end(), *dependency_base); at != walk.path.end()) {
      std::string cycle;
      for (; at != walk.path.end(); ++at) cycle += *at + " -> ";
      std::string problem = "Cannot build " + walk.root;
      problem.append(": its AUR dependencies form a cycle: ").append(cycle).append(*dependency_base);
      walk.plan.problem = std::move(problem);
      return {};
    }
    auto found = source_.aur_dependencies(*dependency_base);
    if (!found) return found.error();
    const std::optional<std::vector<std::string>>& its_dependencies = *found;
    if (!its_dependencies.has_value()) {
      walk.plan.problem = "Cannot build " + walk.root + ": its dependency " + dependency +
                          " is in neither the repositories nor the AUR";
      return {};
    }
    walk.path.push_back(*dependency_base);
    if (auto visited = visit(*dependency_base, *its_dependencies, walk); !visited) return visited;
    walk.path.pop_back();
    if (walk.plan.problem) return {};
    walk.planned.insert(*dependency_base);
    walk.plan.order.push_back(*dependency_base);
  }
  return {};
}

}  // namespace zek
