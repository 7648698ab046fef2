#include "depends.h"

#include <algorithm>

#include "repo.h"
#include "srcinfo.h"
#include "store.h"
#include "tools.h"

namespace zek {

struct DependencyResolver::Walk {
  std::string root;
  std::vector<std::string> path;  // from the root to the package being visited
  std::set<std::string> planned;
  DependencyPlan plan;
};

DependencyResolver::DependencyResolver(const std::string& cache_dir)
    : cache_dir_(cache_dir), arch_(machine_architecture()) {}

Result<DependencyPlan> DependencyResolver::plan(const std::string& name) {
  Walk walk{name, {name}, {}, {}};
  if (auto visited = visit(name, walk); !visited) return visited.error();
  if (walk.plan.problem) walk.plan.order.clear();
  return std::move(walk.plan);
}

Result<> DependencyResolver::visit(const std::string& name, Walk& walk) {
  const std::string srcinfo = clone_dir(cache_dir_, name) + "/" + std::string(SRCINFO_NAME);
  if (!path_exists(srcinfo)) return {};
  auto dependencies = read_srcinfo_dependencies(srcinfo, arch_);
  if (!dependencies) return dependencies.error();
  auto missing = unsatisfied_dependencies(*dependencies);
  if (!missing) return missing.error();

  for (const std::string& dependency : *missing) {
    const std::string dep_name(dependency_name(dependency));
    if (built.contains(dep_name) || walk.planned.contains(dep_name)) continue;
    auto provided = repositories_provide(dependency);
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
    bool found = check_package_name(dep_name).ok();
    if (found) {
      auto cloned = clone_into_cache(cache_dir_, dep_name);
      if (!cloned) return cloned.error();
      found = *cloned;
    }
    if (!found) {
      walk.plan.problem = "Cannot build " + walk.root + ": its dependency " + dependency +
                          " is in neither the repositories nor the AUR";
      return {};
    }
    walk.path.push_back(dep_name);
    if (auto visited = visit(dep_name, walk); !visited) return visited;
    walk.path.pop_back();
    if (walk.plan.problem) return {};
    walk.planned.insert(dep_name);
    walk.plan.order.push_back(dep_name);
  }
  return {};
}

}  // namespace zek
