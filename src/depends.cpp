#include "depends.h"

#include <algorithm>

#include "clones.h"
#include "srcinfo.h"
#include "tools.h"

namespace zek {

AurDependencies::AurDependencies(const Cache& cache) : cache_(cache), arch_(machine_architecture()) {}

Result<std::vector<std::string>> AurDependencies::missing(const std::vector<std::string>& dependencies) {
  return unsatisfied_dependencies(dependencies);
}

Result<bool> AurDependencies::in_repositories(const std::string& dependency) {
  return repositories_provide(dependency);
}

Result<std::optional<std::vector<std::string>>> AurDependencies::aur_dependencies(const std::string& name) {
  auto cloned = clone_into_cache(cache_, name);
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
    if (auto visited = visit(*found, walk); !visited) return visited.error();
  }
  if (walk.plan.problem) walk.plan.order.clear();
  return std::move(walk.plan);
}

Result<> DependencyResolver::visit(const std::vector<std::string>& dependencies, Walk& walk) {
  auto missing = source_.missing(dependencies);
  if (!missing) return missing.error();

  for (const std::string& dependency : *missing) {
    const std::string dep_name(dependency_name(dependency));
    if (built.contains(dep_name) || walk.planned.contains(dep_name)) continue;
    auto provided = source_.in_repositories(dependency);
    if (!provided) return provided.error();
    if (*provided) continue;

    if (auto at = std::find(walk.path.begin(), walk.path.end(), dep_name); at != walk.path.end()) {
      std::string cycle;
      for (; at != walk.path.end(); ++at) cycle += *at + " -> ";
      std::string problem = "Cannot build " + walk.root;
      problem.append(": its AUR dependencies form a cycle: ").append(cycle).append(dep_name);
      walk.plan.problem = std::move(problem);
      return {};
    }
    std::optional<std::vector<std::string>> found;
    if (check_package_name(dep_name).ok()) {
      auto asked = source_.aur_dependencies(dep_name);
      if (!asked) return asked.error();
      found = std::move(*asked);
    }
    if (!found) {
      walk.plan.problem = "Cannot build " + walk.root + ": its dependency " + dependency +
                          " is in neither the repositories nor the AUR";
      return {};
    }
    walk.path.push_back(dep_name);
    if (auto visited = visit(*found, walk); !visited) return visited;
    walk.path.pop_back();
    if (walk.plan.problem) return {};
    walk.planned.insert(dep_name);
    walk.plan.order.push_back(dep_name);
  }
  return {};
}

}  // namespace zek
