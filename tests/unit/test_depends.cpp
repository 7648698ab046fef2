#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "depends.h"
#include "report.h"
#include "srcinfo.h"

namespace zek {
namespace {

using Strings = std::vector<std::string>;

// Answers from tables instead of pacman, the index and the AUR, with a log
// of the AUR packages and index questions asked.
class TableSource final : public DependencySource {
 public:
  std::map<std::string, Strings> aur;  // package base -> its dependencies
  std::set<std::string> installed;
  std::set<std::string> repositories;
  PackageBases index;                      // package name -> its base
  std::map<std::string, Strings> provides;  // name -> the bases providing it
  bool index_down = false;
  Strings asked;
  std::vector<Strings> index_requests;

  std::optional<PackageBases> index_bases(const Strings& names) override {
    index_requests.push_back(names);
    if (index_down) return std::nullopt;
    PackageBases known;
    for (const std::string& name : names) {
      if (auto found = index.find(name); found != index.end()) known.insert(*found);
    }
    return known;
  }
  std::optional<Strings> index_providers(const std::string& name) override {
    index_requests.push_back({"provides:" + name});
    if (index_down) return std::nullopt;
    auto found = provides.find(name);
    return found == provides.end() ? Strings{} : found->second;
  }

  Result<Strings> missing(const Strings& dependencies) override {
    Strings result;
    for (const std::string& dependency : dependencies) {
      if (!installed.contains(std::string(dependency_name(dependency)))) result.push_back(dependency);
    }
    return result;
  }
  Result<bool> in_repositories(const std::string& dependency) override {
    return repositories.contains(std::string(dependency_name(dependency)));
  }
  Result<std::optional<Strings>> aur_dependencies(const std::string& name) override {
    asked.push_back(name);
    auto found = aur.find(name);
    if (found == aur.end()) return std::optional<Strings>();
    return std::optional(found->second);
  }
};

struct WalkCase {
  const char* what;
  std::map<std::string, Strings> aur;
  std::set<std::string> installed;
  std::set<std::string> repositories;
  std::set<std::string> built;  // by this run already
  Strings order;
  std::string problem;  // empty: none
  PackageBases index = {};
  std::map<std::string, Strings> provides = {};
  bool index_down = false;
};

const WalkCase WALK_CASES[] = {
    {"a chain, deepest first, version constraints dropped",
     {{"app", {"mid"}}, {"mid", {"leaf>=1.2"}}, {"leaf", {}}}, {}, {}, {}, {"leaf", "mid"}, ""},
    {"a diamond: the shared dependency once, before both",
     {{"app", {"left", "right"}}, {"left", {"base"}}, {"right", {"base"}}, {"base", {}}}, {}, {}, {},
     {"base", "left", "right"}, ""},
    {"what is installed or in the repositories is left to makepkg",
     {{"app", {"done", "lib>=2", "leaf"}}, {"leaf", {"lib"}}}, {"done"}, {"lib"}, {}, {"leaf"}, ""},
    {"a dependency built by this run is not planned again",
     {{"app", {"mid"}}, {"mid", {"leaf"}}, {"leaf", {}}}, {}, {}, {"leaf"}, {"mid"}, ""},
    {"a cycle",
     {{"app", {"a"}}, {"a", {"b"}}, {"b", {"a"}}}, {}, {}, {},
     {}, "Cannot build app: its AUR dependencies form a cycle: a -> b -> a"},
    {"a cycle through the package itself",
     {{"app", {"a"}}, {"a", {"app"}}}, {}, {}, {},
     {}, "Cannot build app: its AUR dependencies form a cycle: app -> a -> app"},
    {"a dependency found nowhere, after a good one: nothing is built",
     {{"app", {"leaf", "ghost>=2"}}, {"leaf", {}}}, {}, {}, {},
     {}, "Cannot build app: its dependency ghost>=2 is in neither the repositories nor the AUR"},
    {"a name that could leave the cache is never looked for",
     {{"app", {"../x"}}}, {}, {}, {},
     {}, "Cannot build app: its dependency ../x is in neither the repositories nor the AUR"},
    {"a package without dependencies", {{"app", {}}}, {}, {}, {}, {}, ""},
    // The package index: members of split package bases, and providers.
    {"a member of a split package is built from its base",
     {{"app", {"python-foo>=2"}}, {"foo", {"leaf"}}, {"leaf", {}}}, {}, {}, {}, {"leaf", "foo"}, "",
     {{"python-foo", "foo"}, {"leaf", "leaf"}}},
    {"two members of one base: the base once",
     {{"app", {"foo-core", "foo-docs"}}, {"foo", {}}}, {}, {}, {}, {"foo"}, "",
     {{"foo-core", "foo"}, {"foo-docs", "foo"}}},
    {"a member of the package's own base is built with it",
     {{"app", {"mid"}}, {"mid", {"mid-data"}}}, {}, {}, {}, {"mid"}, "",
     {{"mid", "mid"}, {"mid-data", "mid"}}},
    {"a name only one package provides",
     {{"app", {"libvirtual"}}, {"real-lib", {}}}, {}, {}, {}, {"real-lib"}, "", {},
     {{"libvirtual", {"real-lib"}}}},
    {"a name several packages provide",
     {{"app", {"libvirtual>=1"}}, {"one", {}}, {"two", {}}}, {}, {}, {},
     {}, "Cannot build app: its dependency libvirtual>=1 is provided by several AUR packages: one, two", {},
     {{"libvirtual", {"one", "two"}}}},
    {"a name nothing provides: the AUR's git under the name, as without the index",
     {{"app", {"ghost"}}}, {}, {}, {},
     {}, "Cannot build app: its dependency ghost is in neither the repositories nor the AUR"},
    {"an index that cannot be used: package bases only",
     {{"app", {"python-foo", "leaf"}}, {"leaf", {}}}, {}, {}, {},
     {}, "Cannot build app: its dependency python-foo is in neither the repositories nor the AUR",
     {{"python-foo", "foo"}}, {}, true},
};

TEST(DependencyWalk, Table) {
  for (const WalkCase& c : WALK_CASES) {
    SCOPED_TRACE(c.what);
    TableSource source;
    source.aur = c.aur;
    source.installed = c.installed;
    source.repositories = c.repositories;
    source.index = c.index;
    source.provides = c.provides;
    source.index_down = c.index_down;
    DependencyResolver resolver(source);
    resolver.built = c.built;
    auto plan = resolver.plan("app");
    ASSERT_TRUE(plan.ok()) << render(plan.error());
    EXPECT_EQ(plan->order, c.order);
    EXPECT_EQ(plan->problem.value_or(""), c.problem);
    // Each AUR package is asked for at most once, and never a bad name.
    const std::set<std::string> distinct(source.asked.begin(), source.asked.end());
    EXPECT_EQ(distinct.size(), source.asked.size());
    EXPECT_FALSE(distinct.contains("../x"));
  }
}

TEST(DependencyWalk, OnePackagesNamesGoToTheIndexInOneRequest) {
  TableSource source;
  source.aur = {{"app", {"a", "repo-lib", "b", "installed"}}, {"a", {"c"}}, {"b", {}}, {"c", {}}};
  source.installed = {"installed"};
  source.repositories = {"repo-lib"};
  source.index = {{"a", "a"}, {"b", "b"}, {"c", "c"}};
  DependencyResolver resolver(source);
  auto plan = resolver.plan("app");
  ASSERT_TRUE(plan.ok()) << render(plan.error());
  EXPECT_EQ(plan->order, (Strings{"c", "a", "b"}));
  // Neither what is installed nor what the repositories have is asked for.
  EXPECT_EQ(source.index_requests, (std::vector<Strings>{{"a", "b"}, {"c"}}));
}

// What install does with the names of its command line: skip what the run
// built, build each plan's packages and then the name itself.
Strings install_order(TableSource& source, const Strings& names) {
  DependencyResolver resolver(source);
  Strings builds;
  for (const std::string& name : names) {
    if (resolver.built.contains(name)) continue;
    auto plan = resolver.plan(name);
    EXPECT_TRUE(plan.ok() && !plan->problem);
    for (const std::string& dependency : plan->order) {
      builds.push_back(dependency);
      resolver.built.insert(dependency);
    }
    builds.push_back(name);
    resolver.built.insert(name);
  }
  return builds;
}

TEST(DependencyWalk, ADependencyGivenOnTheCommandLineIsBuiltOnce) {
  TableSource source;
  source.aur = {{"app", {"leaf"}}, {"leaf", {}}, {"tool", {"leaf"}}};
  // pacman is not asked again between builds here: only the run's own
  // record keeps leaf from being built twice.
  EXPECT_EQ(install_order(source, {"app", "leaf", "tool", "app"}), (Strings{"leaf", "app", "tool"}));
  EXPECT_EQ(install_order(source, {"leaf", "app"}), (Strings{"leaf", "app"}));
}

TEST(DependencyWalk, FailuresOfTheSourceAreReturnedUnchanged) {
  class Failing final : public DependencySource {
    Result<Strings> missing(const Strings&) override { return AppError("pacman failed"); }
    Result<bool> in_repositories(const std::string&) override { return false; }
    std::optional<PackageBases> index_bases(const Strings&) override { return std::nullopt; }
    std::optional<Strings> index_providers(const std::string&) override { return std::nullopt; }
    Result<std::optional<Strings>> aur_dependencies(const std::string&) override {
      return std::optional(Strings{"x"});
    }
  } source;
  DependencyResolver resolver(source);
  auto plan = resolver.plan("app");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(render(plan.error()), "\"pacman failed\"");
}

}  // namespace
}  // namespace zek
