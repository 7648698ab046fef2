/*
 * Works out which AUR package bases must be built before a package, and in what order.
 * AurDependencies answers the questions by handing them to the tools, the index and the cache's
 * clones; DependencyResolver asks them through source_. In plan, explore goes ahead level by level
 * to batch questions and start clones, then visit walks depth first and alone fills the order and
 * the problems. discover prepares several packages beforehand from the index's answers. What is
 * installed or in the repositories is kept on the resolver, while a Walk holds the AUR's answers
 * for one plan. finished records a built base, which later plans then leave out.
 */
#include "depends.h"

#include <algorithm>
#include <map>

#include "ahead.h"
#include "programs.h"
#include "srcinfo.h"
#include "text.h"

namespace zek {

AurDependencies::AurDependencies(const Cache& cache, Aur& aur, Tools& tools)
    : cache_(cache), aur_(aur), tools_(tools), arch_(machine_architecture()) {}

Result<std::vector<std::string>> AurDependencies::missing(const std::vector<std::string>& dependencies) {
  return tools_.unsatisfied(dependencies);
}

Result<std::vector<std::string>> AurDependencies::in_repositories(
    const std::vector<std::string>& dependencies) {
  return tools_.in_repositories(dependencies);
}

std::optional<PackageBases> AurDependencies::index_bases(const std::vector<std::string>& names) {
  return aur_.bases(names);
}

std::optional<std::vector<std::string>> AurDependencies::index_providers(const std::string& name) {
  return aur_.providers(name);
}

std::optional<InfoAnswer> AurDependencies::index_packages(const std::vector<std::string>& names) {
  return aur_.packages(names);
}

void AurDependencies::index_ahead(const std::vector<std::string>& names) { aur_.packages_ahead(names); }

void AurDependencies::clone_ahead(const std::vector<std::string>& bases) { aur_.clone_ahead(bases); }

// An error is a question that failed; an empty optional means there is no such package. The two
// must stay apart, since visit stops with the first and reports the second as a dependency found
// nowhere.
Result<std::optional<std::vector<std::string>>> AurDependencies::aur_dependencies(const std::string& name) {
  auto cloned = aur_.clone(name);
  if (!cloned) return cloned.error();
  if (!*cloned) return std::optional<std::vector<std::string>>();
  const std::string srcinfo = join_path(cache_.clone_dir(name), SRCINFO_NAME);
  // A clone without a .SRCINFO gives an empty list, not nothing: the package exists and counts as
  // needing no others, so it can still be planned.
  if (!path_exists(srcinfo)) return std::optional(std::vector<std::string>());
  auto dependencies = read_srcinfo_dependencies(srcinfo, arch_);
  if (!dependencies) return dependencies.error();
  return std::optional(std::move(*dependencies));
}

// One plan's walk, and the AUR's answers it met: each question is asked
// once per plan, and a failure is kept too, so that a failure met while
// exploring ahead stands where the walk itself meets it.
struct DependencyResolver::Walk {
  std::string root;
  // The root is its first entry, so a dependency that leads back to the root is found as a cycle
  // too.
  std::vector<std::string> path;  // from the root to the package being visited
  // Bases already in plan.order. One enters only after everything it needs from the AUR has, so
  // whatever is found here needs no second visit.
  std::set<std::string> planned;
  DependencyPlan plan;

  std::map<std::string, std::optional<std::vector<std::string>>> providers;
  std::map<std::string, Result<std::optional<std::vector<std::string>>>> aur_dependencies;
  PackageBases index;                 // the index's answers
  // A name in here but not in index is one the index does not know, which keeps it from being
  // asked again.
  std::set<std::string> index_asked;  // names the index was asked for
  // Once set, it holds for the rest of the plan: index_bases then gives nothing even for names
  // answered earlier, and each name stands for its own base.
  bool index_down = false;
};

namespace {

// The reference points into a std::map, whose entries stay in place when others are added. plan
// and visit rely on this: they hold an answer while the walk below them adds more.
template <class Key, class Answer, class Ask>
const Answer& remembered(std::map<Key, Answer>& answers, const Key& key, Ask ask) {
  auto found = answers.find(key);
  if (found == answers.end()) found = answers.emplace(key, ask()).first;
  return found->second;
}

// The package names of `dependencies` that can be looked for in the AUR.
std::vector<std::string> aur_names(const std::vector<std::string>& dependencies) {
  std::vector<std::string> names;
  for (const std::string& dependency : dependencies) {
    // A name that fails the check is dropped without a word here; base_building turns the same
    // dependency into a problem when visit reaches it.
    if (std::string name(dependency_name(dependency)); check_package_name(name).ok()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

// A dependency is the recipe's text, which any AUR account writes: it is
// shown with its control characters escaped.
std::string found_nowhere(const std::string& root, const std::string& dependency) {
  return "Cannot build " + root + ": its dependency " + printable(dependency) +
         " is in neither the repositories nor the AUR";
}

}  // namespace

const Result<std::optional<std::vector<std::string>>>& DependencyResolver::aur_dependencies(
    const std::string& base, Walk& walk) {
  return remembered(walk.aur_dependencies, base, [&] { return source_.aur_dependencies(base); });
}

// Asks only for names not asked before in this plan: with a already asked, a call for a and b
// sends b alone. The result holds just the names the index knows; nothing at all means the index
// did not answer.
std::optional<PackageBases> DependencyResolver::index_bases(const std::vector<std::string>& names,
                                                            Walk& walk) {
  std::vector<std::string> unasked;
  for (const std::string& name : names) {
    if (!walk.index_asked.contains(name)) unasked.push_back(name);
  }
  if (!unasked.empty() && !walk.index_down) {
    walk.index_asked.insert(unasked.begin(), unasked.end());
    auto answer = source_.index_bases(unasked);
    if (answer.has_value()) {
      walk.index.merge(*answer);
    } else {
      walk.index_down = true;
    }
  }
  if (walk.index_down) return std::nullopt;
  PackageBases known;
  for (const std::string& name : names) {
    if (const auto found = walk.index.find(name); found != walk.index.end()) known.insert(*found);
  }
  return known;
}

void DependencyResolver::finished(const std::string& name, BuildOutcome outcome) {
  // makepkg -s installs from the repositories even for a build that fails.
  forget_installed();
  // A failed build is not recorded, so its base is planned again by whatever needs it next.
  if (outcome == BuildOutcome::built) built_.insert(name);
}

// The order matters: learn_repositories looks up each dependency in installed_ with at, which
// throws for one that learn_installed has not entered.
Result<> DependencyResolver::learn(const std::vector<std::string>& dependencies) {
  if (auto installed = learn_installed(dependencies); !installed) return installed;
  return learn_repositories(dependencies);
}

// The source names what is missing, and the rest is taken as installed: asked about a and b and
// told b, it records a as true and b as false. Entries are keyed by the dependency's whole text. A
// failure records nothing, so the next call asks again.
Result<> DependencyResolver::learn_installed(const std::vector<std::string>& dependencies) {
  std::vector<std::string> unknown;
  std::set<std::string> listed;
  for (const std::string& dependency : dependencies) {
    if (!installed_.contains(dependency) && listed.insert(dependency).second) unknown.push_back(dependency);
  }
  if (!unknown.empty()) {
    auto missing = source_.missing(unknown);
    if (!missing) return missing.error();
    const std::set<std::string> not_installed(missing->begin(), missing->end());
    for (const std::string& dependency : unknown)
      installed_[dependency] = !not_installed.contains(dependency);
  }
  return {};
}

// Needs every dependency to be in installed_ already. Installed ones are not asked about and may
// have no entry in in_repositories_, which is why readers test installed_ first.
Result<> DependencyResolver::learn_repositories(const std::vector<std::string>& dependencies) {
  std::vector<std::string> ask;
  std::set<std::string> listed;
  for (const std::string& dependency : dependencies) {
    if (!installed_.at(dependency) && !in_repositories_.contains(dependency) &&
        listed.insert(dependency).second)
      ask.push_back(dependency);
  }
  if (ask.empty()) return {};
  auto provided = source_.in_repositories(ask);
  if (!provided) return provided.error();
  const std::set<std::string> found(provided->begin(), provided->end());
  for (const std::string& dependency : ask) in_repositories_[dependency] = found.contains(dependency);
  return {};
}

// asked_ahead is kept apart from asked on purpose. A name sent ahead has not entered a level yet,
// and if it were put into asked here, discover would take it for handled and drop it from the next
// level.
Result<> DependencyResolver::learn_level(const std::vector<std::string>& dependencies,
                                         const std::set<std::string>& asked,
                                         std::set<std::string>& asked_ahead) {
  // What is installed first. The sync repositories are asked about the
  // rest (the slow question: pacman reads every sync database) while the
  // index is asked about the same names, which make the next level unless
  // the repositories provide them.
  if (auto installed = learn_installed(dependencies); !installed) return installed;
  std::vector<std::string> ahead;
  for (const std::string& dependency : dependencies) {
    if (const auto provided = in_repositories_.find(dependency);
        installed_.at(dependency) || (provided != in_repositories_.end() && provided->second))
      continue;
    std::string name(dependency_name(dependency));
    if (check_package_name(name).ok() && !asked.contains(name) && asked_ahead.insert(name).second)
      ahead.push_back(std::move(name));
  }
  // With no name to send ahead no worker is needed, but the repositories must still be asked: a
  // dependency with an unusable name, or one asked under its name before, may lack its entry.
  if (ahead.empty()) return learn_repositories(dependencies);
  // The worker alone writes in_repositories_ until its answer is taken.
  WorkAhead<Result<>> repositories(1, 1, [&](size_t) { return learn_repositories(dependencies); });
  // Called between starting the worker and taking its answer, so that the two questions overlap.
  // The worker also reads installed_ and the caller's list by reference, so neither may change
  // before take.
  source_.index_ahead(ahead);
  return repositories.take(0);
}

// Collects bases to clone without ordering them or reporting problems; a failure only means that
// less is made ready. If a needs b from the AUR and b needs only what the repositories have, the
// levels are a, then b, and both bases are handed to clone_ahead.
void DependencyResolver::discover(const std::vector<std::string>& names) {
  std::vector<std::string> bases;  // to clone, in the order found
  std::set<std::string> seen;
  // Compares bases, where asked compares package names: two packages of one base are both looked
  // up, but the base is cloned once.
  const auto found_base = [&](const std::string& base) {
    if (!built_.contains(base) && seen.insert(base).second) bases.push_back(base);
  };
  std::vector<std::string> level;
  std::set<std::string> asked;
  std::set<std::string> asked_ahead;
  for (const std::string& name : names) {
    if (check_package_name(name).ok() && asked.insert(name).second) level.push_back(name);
  }
  for (bool first = true; !level.empty(); first = false) {
    const std::optional<InfoAnswer> answer = source_.index_packages(level);
    if (!answer.has_value()) {
      // Without an index the given names serve as their own bases. When a later level fails, the
      // bases found so far are still cloned.
      if (first) std::ranges::for_each(level, found_base);
      break;
    }
    // What the whole level depends on goes to pacman at once.
    std::vector<std::string> level_dependencies;
    for (const std::string& name : level) {
      if (const auto depends = answer->depends.find(name); depends != answer->depends.end())
        level_dependencies.insert(level_dependencies.end(), depends->second.begin(), depends->second.end());
    }
    // After a failure the maps may lack entries and at would throw, so the level's dependencies
    // are then not followed; its bases are still collected.
    const bool learned = learn_level(level_dependencies, asked, asked_ahead).ok();
    std::vector<std::string> next;
    for (const std::string& name : level) {
      const auto base = answer->bases.find(name);
      if (base == answer->bases.end()) {
        // Tried by git under its own name; a dependency the index does
        // not know is the walk's (a provides search).
        if (first) found_base(name);
        continue;
      }
      found_base(base->second);
      const auto depends = answer->depends.find(name);
      if (depends == answer->depends.end() || !learned) continue;
      // What the system lacks and the repositories cannot provide: the
      // next level.
      for (const std::string& dependency : depends->second) {
        if (installed_.at(dependency) || in_repositories_.at(dependency)) continue;
        std::string dependency_base(dependency_name(dependency));
        // Marking the name as it joins the next level lets it into one level only, which also ends
        // the loop when packages depend on each other in a circle.
        if (!check_package_name(dependency_base).ok() || !asked.insert(dependency_base).second) continue;
        next.push_back(std::move(dependency_base));
      }
    }
    level = std::move(next);
  }
  source_.clone_ahead(bases);
}

// A question that fails comes back as an error, while a package that cannot be built comes back as
// a plan with problems. When the AUR has no package of this name, the plan is empty and has no
// problems.
Result<DependencyPlan> DependencyResolver::plan(const std::string& name) {
  Walk walk;
  walk.root = name;
  walk.path = {name};
  const auto& dependencies = aur_dependencies(name, walk);
  if (!dependencies) return dependencies.error();
  if (const std::optional<std::vector<std::string>>& found = *dependencies; found.has_value()) {
    explore(name, *found, walk);
    if (auto visited = visit(name, *found, walk); !visited) return visited.error();
  }
  // The walk may have ordered some bases before it met the problem; a plan with problems never
  // offers that partial order.
  if (!walk.plan.problems.empty()) walk.plan.order.clear();
  // The plan is a member of walk, not a local of its own, so without the move it would be copied.
  return std::move(walk.plan);
}

// Breadth first, where visit is depth first: if the root needs b and c, both go into one index
// request and one clone_ahead call before anything below b is looked at. It leaves the plan
// untouched and passes over failures, since visit meets them in its own order.
void DependencyResolver::explore(const std::string& root, const std::vector<std::string>& dependencies,
                                 Walk& walk) {
  struct Package {
    std::string base;
    std::vector<std::string> dependencies;
  };
  std::vector<Package> level{{root, dependencies}};
  std::set<std::string> seen{root};
  while (!level.empty()) {
    // What this level needs from the AUR, and the index's answer for all
    // of it in one request.
    std::vector<std::pair<std::string, std::string>> needed;  // (the package, a dependency)
    std::vector<std::string> names;
    std::vector<std::string> level_dependencies;
    for (const Package& package : level) {
      level_dependencies.insert(level_dependencies.end(), package.dependencies.begin(),
                                package.dependencies.end());
    }
    (void)learn(level_dependencies);  // a failure is the walk's to meet
    for (const Package& package : level) {
      const auto from_aur = needed_from_aur(package.dependencies, walk);
      if (!from_aur) continue;
      for (const std::string& dependency : *from_aur) needed.emplace_back(package.base, dependency);
      const std::vector<std::string> found = aur_names(*from_aur);
      names.insert(names.end(), found.begin(), found.end());
    }
    if (names.empty()) return;
    const std::optional<PackageBases> known = index_bases(names, walk);
    std::vector<std::string> bases;
    for (const auto& [parent, dependency] : needed) {
      std::optional<std::string> problem;  // the walk's to find, at its turn
      const std::optional<std::string> base = base_building(dependency, known, walk, problem);
      // The parent is skipped because a package may need another of its own base. The root starts
      // out in seen, so circular dependencies end here without a message.
      if (!base.has_value() || *base == parent || built_.contains(*base) || !seen.insert(*base).second)
        continue;
      bases.push_back(*base);
    }
    // The whole level is handed over before the first base is read below, so that reading one does
    // not hold back the start of the others.
    source_.clone_ahead(bases);
    std::vector<Package> next;
    for (const std::string& base : bases) {
      const auto& found = aur_dependencies(base, walk);
      if (!found) continue;
      if (const std::optional<std::vector<std::string>>& its_dependencies = *found;
          its_dependencies.has_value()) {
        next.push_back({base, *its_dependencies});
      }
    }
    level = std::move(next);
  }
}

// Keeps the order of dependencies, which decides the build order. Names are compared before their
// base is known, so with foo planned, a dependency foo-libs of that base still passes; visit drops
// it once the index has named the base.
Result<std::vector<std::string>> DependencyResolver::needed_from_aur(
    const std::vector<std::string>& dependencies, Walk& walk) {
  if (auto learned = learn(dependencies); !learned) return learned.error();
  std::vector<std::string> from_aur;
  for (const std::string& dependency : dependencies) {
    if (installed_.at(dependency)) continue;
    const std::string name(dependency_name(dependency));
    if (built_.contains(name) || walk.planned.contains(name)) continue;
    if (!in_repositories_.at(dependency)) from_aur.push_back(dependency);
  }
  return from_aur;
}

// Gives either a base or a problem. A name the index knows yields its base; otherwise one provider
// p yields p, while p and q together are a problem, as the choice is not made here. No provider,
// or no answer about them, falls back to the name itself.
std::optional<std::string> DependencyResolver::base_building(const std::string& dependency,
                                                             const std::optional<PackageBases>& known,
                                                             Walk& walk,
                                                             std::optional<std::string>& problem) {
  std::string name(dependency_name(dependency));
  if (!check_package_name(name).ok()) {
    problem = found_nowhere(walk.root, dependency);
    return std::nullopt;
  }
  // Without the index, or when nothing in it has the name, the AUR's git
  // is asked under the name itself.
  if (!known.has_value()) return name;
  if (const auto found = known->find(name); found != known->end()) return found->second;
  const auto& providers = remembered(walk.providers, name, [&] { return source_.index_providers(name); });
  if (!providers.has_value() || providers->empty()) return name;
  if (providers->size() == 1) return providers->front();
  std::string several = "Cannot build " + walk.root + ": its dependency " + printable(dependency) +
                        " is provided by several AUR packages: ";
  for (size_t i = 0; i < providers->size(); ++i) several.append(i > 0 ? ", " : "").append((*providers)[i]);
  problem = std::move(several);
  return std::nullopt;
}

// Places each base after what it needs: if the root needs a and a needs b, the order is b, a, and
// the root itself is not in it. An error means a question failed; a problem is put in the plan and
// the call returns without error.
Result<> DependencyResolver::visit(const std::string& base, const std::vector<std::string>& dependencies,
                                   Walk& walk) {
  // What the repositories cannot provide comes from the AUR.
  auto from_aur = needed_from_aur(dependencies, walk);
  if (!from_aur) return from_aur.error();
  if (from_aur->empty()) return {};
  // The index says which package base builds each, in one request (asked
  // already when the walk explored ahead).
  const std::vector<std::string> names = aur_names(*from_aur);
  // With no usable name there is nothing to ask, and an empty answer stands in. The first
  // dependency then becomes a problem in base_building.
  const std::optional<PackageBases> known = names.empty() ? PackageBases{} : index_bases(names, walk);

  for (const std::string& dependency : *from_aur) {
    std::optional<std::string> problem;
    const std::optional<std::string> dependency_base = base_building(dependency, known, walk, problem);
    // The first problem ends the walk, as every caller up the path returns once it sees one, so a
    // plan carries at most one.
    if (!dependency_base.has_value()) {
      if (problem.has_value()) walk.plan.problems.push_back(*problem + "\n");
      return {};
    }
    // Built with the package itself: another package of its own base.
    if (*dependency_base == base) continue;
    // Checked again by base: an earlier turn of this loop may have planned it, or the dependency's
    // name may differ from its base's.
    if (built_.contains(*dependency_base) || walk.planned.contains(*dependency_base)) continue;

    // The message starts at the repeated base, not at the root: with root, a, b on the path and b
    // needing a, it reads a -> b -> a.
    if (auto at = std::find(walk.path.begin(), walk.path.end(), *dependency_base); at != walk.path.end()) {
      std::string cycle;
      for (; at != walk.path.end(); ++at) cycle += *at + " -> ";
      walk.plan.problems.push_back("Cannot build " + walk.root +
                                   ": its AUR dependencies form a cycle: " + cycle + *dependency_base + "\n");
      return {};
    }
    const auto& found = aur_dependencies(*dependency_base, walk);
    if (!found) return found.error();
    const std::optional<std::vector<std::string>>& its_dependencies = *found;
    if (!its_dependencies.has_value()) {
      walk.plan.problems.push_back(found_nowhere(walk.root, dependency) + "\n");
      return {};
    }
    // On the path only while its own dependencies are visited, so that two packages sharing a
    // dependency are not taken for a cycle. The early returns leave it there, since they end the
    // whole walk.
    walk.path.push_back(*dependency_base);
    if (auto visited = visit(*dependency_base, *its_dependencies, walk); !visited) return visited;
    walk.path.pop_back();
    // Must come before the base is planned, or a base whose dependencies cannot be built would
    // count as ready.
    if (!walk.plan.problems.empty()) return {};
    walk.planned.insert(*dependency_base);
    walk.plan.order.push_back(*dependency_base);
  }
  return {};
}

}  // namespace zek
