/*
 * Checks how a package's AUR dependencies are found, ordered and fetched ahead, without pacman,
 * the network or a clone. A DependencyResolver is given a source that answers from tables and logs
 * the questions put to it; the tests compare both the resulting plan and those logs, since asking
 * too often or too early is a fault even when the order is right. Two ways in are covered: plan,
 * which walks from one package to a build order or a problem, and discover, which goes through the
 * tree by levels beforehand so that the walk finds its answers ready. Problems with a dependency
 * are part of a successful plan, while a failing source is returned as an error. Some tests use a
 * source of their own, where the moment or the failure of an answer matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "depends.h"
#include "fixtures.h"
#include "report.h"
#include "srcinfo.h"

namespace zek {
namespace {

// A plan's problems as one text, without the last line feed ("" for none).
std::string problems(const DependencyPlan& plan) {
  std::string text;
  for (const std::string& line : plan.problems) text += line;
  // Only the last line feed goes, so several problems stay on separate lines. An empty text must
  // be left alone, because pop_back on it is undefined.
  if (!text.empty()) text.pop_back();
  return text;
}

using Strings = std::vector<std::string>;
using test::joined;

// Answers from tables instead of pacman, the index and the AUR, with a log
// of the AUR packages and index questions asked.
class TableSource final : public DependencySource {
 public:
  std::map<std::string, Strings> aur;  // package base -> its dependencies
  // Bare names without a version constraint, as in repositories below: the lookups strip the
  // constraint first, so versions are never compared here.
  std::set<std::string> installed;
  std::set<std::string> repositories;
  PackageBases index;                       // package name -> its base
  std::map<std::string, Strings> provides;  // name -> the bases providing it
  // Makes all three questions to the index answer std::nullopt. They are still logged, so a test
  // can see that the resolver tried.
  bool index_down = false;
  std::set<std::string> failing;  // AUR packages whose clone fails
  Strings asked;
  // Holds all three kinds of question in the order they came. Those for providers are written as
  // "provides:" and the name, to tell them from requests for packages.
  std::vector<Strings> index_requests;
  std::vector<Strings> ahead;        // the clones started ahead
  std::vector<Strings> asked_ahead;  // the index's requests ahead of a level
  Strings pacman;                    // the questions to pacman, with their dependencies

  // The index knows every package base of `aur` under its own name, and
  // the names of `index`.
  std::optional<InfoAnswer> index_packages(const Strings& names) override {
    // Logged before the index can turn out to be down, which is why the case with the index down
    // still expects one request.
    index_requests.push_back(names);
    if (index_down) return std::nullopt;
    InfoAnswer known;
    for (const std::string& name : names) {
      const auto named = index.find(name);
      // A member of a split package leads to its base, so python-foo becomes foo; a name not in
      // the index is tried as a base itself.
      const std::string base = named != index.end() ? named->second : name;
      if (const auto found = aur.find(base); found != aur.end()) {
        known.bases.emplace(name, base);
        // Stored under the name that was asked for, though the dependencies are those of its base.
        // A name whose base is not in the AUR gets no entry at all.
        known.depends.emplace(name, found->second);
      }
    }
    return known;
  }
  void clone_ahead(const Strings& bases) override { ahead.push_back(bases); }
  void index_ahead(const Strings& names) override { asked_ahead.push_back(names); }

  // Stricter than index_packages: it knows only the names in index, not those that are merely
  // bases in aur. A test that leaves a base out of index therefore sends the resolver on to the
  // providers.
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
    // An empty list means the index answered that nothing provides the name. This must stay
    // different from std::nullopt, which says that there was no answer.
    return found == provides.end() ? Strings{} : found->second;
  }

  // Answers like pacman -T, with what is not installed. The question is logged as one text, so the
  // tests see both how often pacman was asked and what was put together in one call.
  Result<Strings> missing(const Strings& dependencies) override {
    pacman.push_back("-T " + joined(dependencies));
    Strings result;
    for (const std::string& dependency : dependencies) {
      // Looks up the bare name but returns the dependency as written: lib>=2 is searched for as
      // lib and comes back as lib>=2, constraint included.
      if (!installed.contains(std::string(dependency_name(dependency)))) result.push_back(dependency);
    }
    return result;
  }
  // The opposite sense of missing: this returns what was found, not what was not.
  Result<Strings> in_repositories(const Strings& dependencies) override {
    pacman.push_back("-Sddp " + joined(dependencies));
    Strings provided;
    for (const std::string& dependency : dependencies) {
      if (repositories.contains(std::string(dependency_name(dependency)))) provided.push_back(dependency);
    }
    return provided;
  }
  // Has three outcomes that the resolver must keep apart: an error when the clone fails, an empty
  // optional when the AUR has no such base, and a list, perhaps empty, when it has.
  Result<std::optional<Strings>> aur_dependencies(const std::string& name) override {
    // Logged before the outcome is known, so failed and fruitless questions count as well.
    asked.push_back(name);
    if (failing.contains(name)) return AppError("Failed to download target: " + name);
    auto found = aur.find(name);
    if (found == aur.end()) return std::optional<Strings>();
    return std::optional(found->second);
  }
};

// The defaults let a case name only the fields it needs. Designated initializers must follow the
// order of declaration, so a field moved here has to be moved in the table too.
struct WalkCase {
  const char* what;
  std::map<std::string, Strings> aur;
  std::set<std::string> installed = {};
  std::set<std::string> repositories = {};
  std::set<std::string> built = {};  // by this run already
  // What has to be built before app, first to last. App itself is not in it, and it is empty
  // whenever a problem is expected.
  Strings order = {};
  std::string problem = "";  // empty: none
  PackageBases index = {};
  std::map<std::string, Strings> provides = {};
  bool index_down = false;
};

// For the split package, python-foo>=2 loses its constraint, the index gives its base foo, and foo
// needs leaf, so the order is leaf, foo. In the case with ghost, leaf alone could be built, but
// one missing dependency leaves the whole order empty. A cycle is told from the package that
// closes it: a -> b -> a does not mention app as a part.
const WalkCase WALK_CASES[] = {
    {.what = "a chain, deepest first, version constraints dropped",
     .aur = {{"app", {"mid"}}, {"mid", {"leaf>=1.2"}}, {"leaf", {}}},
     .order = {"leaf", "mid"}},
    {.what = "a diamond: the shared dependency once, before both",
     .aur = {{"app", {"left", "right"}}, {"left", {"base"}}, {"right", {"base"}}, {"base", {}}},
     .order = {"base", "left", "right"}},
    {.what = "what is installed or in the repositories is left to makepkg",
     .aur = {{"app", {"done", "lib>=2", "leaf"}}, {"leaf", {"lib"}}},
     .installed = {"done"},
     .repositories = {"lib"},
     .order = {"leaf"}},
    {.what = "a dependency built by this run is not planned again",
     .aur = {{"app", {"mid"}}, {"mid", {"leaf"}}, {"leaf", {}}},
     .built = {"leaf"},
     .order = {"mid"}},
    {.what = "a cycle",
     .aur = {{"app", {"a"}}, {"a", {"b"}}, {"b", {"a"}}},
     .problem = "Cannot build app: its AUR dependencies form a cycle: a -> b -> a"},
    {.what = "a cycle through the package itself",
     .aur = {{"app", {"a"}}, {"a", {"app"}}},
     .problem = "Cannot build app: its AUR dependencies form a cycle: app -> a -> app"},
    {.what = "a dependency found nowhere, after a good one: nothing is built",
     .aur = {{"app", {"leaf", "ghost>=2"}}, {"leaf", {}}},
     .problem = "Cannot build app: its dependency ghost>=2 is in neither the repositories nor the AUR"},
    {.what = "a name that could leave the cache is never looked for",
     .aur = {{"app", {"../x"}}},
     .problem = "Cannot build app: its dependency ../x is in neither the repositories nor the AUR"},
    {.what = "a recipe's escapes in a dependency are shown, not obeyed",
     .aur = {{"app", {"ghost\x1b[2J\x07"}}},
     .problem =
         "Cannot build app: its dependency ghost\\x1b[2J\\x07 is in neither the repositories nor the AUR"},
    {.what = "a package without dependencies", .aur = {{"app", {}}}},
    // The package index: members of split package bases, and providers.
    {.what = "a member of a split package is built from its base",
     .aur = {{"app", {"python-foo>=2"}}, {"foo", {"leaf"}}, {"leaf", {}}},
     .order = {"leaf", "foo"},
     .index = {{"python-foo", "foo"}, {"leaf", "leaf"}}},
    {.what = "two members of one base: the base once",
     .aur = {{"app", {"foo-core", "foo-docs"}}, {"foo", {}}},
     .order = {"foo"},
     .index = {{"foo-core", "foo"}, {"foo-docs", "foo"}}},
    {.what = "a member of the package's own base is built with it",
     .aur = {{"app", {"mid"}}, {"mid", {"mid-data"}}},
     .order = {"mid"},
     .index = {{"mid", "mid"}, {"mid-data", "mid"}}},
    {.what = "a name only one package provides",
     .aur = {{"app", {"libvirtual"}}, {"real-lib", {}}},
     .order = {"real-lib"},
     .provides = {{"libvirtual", {"real-lib"}}}},
    {.what = "a name several packages provide",
     .aur = {{"app", {"libvirtual>=1"}}, {"one", {}}, {"two", {}}},
     .problem =
         "Cannot build app: its dependency libvirtual>=1 is provided by several AUR packages: one, two",
     .provides = {{"libvirtual", {"one", "two"}}}},
    {.what = "a name nothing provides: the AUR's git under the name, as without the index",
     .aur = {{"app", {"ghost"}}},
     .problem = "Cannot build app: its dependency ghost is in neither the repositories nor the AUR"},
    {.what = "an index that cannot be used: package bases only",
     .aur = {{"app", {"python-foo", "leaf"}}, {"leaf", {}}},
     .problem = "Cannot build app: its dependency python-foo is in neither the repositories nor the AUR",
     .index = {{"python-foo", "foo"}},
     .index_down = true},
};

TEST(DependencyWalk, Table) {
  for (const WalkCase& c : WALK_CASES) {
    SCOPED_TRACE(c.what);
    // A new source and resolver for each case, so that neither logs nor remembered answers pass
    // from one to the next.
    TableSource source;
    source.aur = c.aur;
    source.installed = c.installed;
    source.repositories = c.repositories;
    source.index = c.index;
    source.provides = c.provides;
    source.index_down = c.index_down;
    DependencyResolver resolver(source);
    // Has to come before plan, which leaves out what this run has already built.
    for (const std::string& built : c.built) resolver.finished(built, BuildOutcome::built);
    auto plan = resolver.plan("app");
    // Holds for the cases with a problem too: a dependency that cannot be found is a result of
    // planning, not a failure of it.
    ASSERT_TRUE(plan.ok()) << render(plan.error());
    EXPECT_EQ(plan->order, c.order);
    EXPECT_EQ(problems(*plan), c.problem);
    // Each AUR package is asked for at most once, and never a bad name.
    const std::set<std::string> distinct(source.asked.begin(), source.asked.end());
    // A set drops repeats, so equal sizes mean that no package was asked for twice. In the
    // diamond, base is reached from left and from right but asked for once.
    EXPECT_EQ(distinct.size(), source.asked.size());
    EXPECT_FALSE(distinct.contains("../x"));
  }
}

TEST(DependencyWalk, OnePackagesNamesGoToTheIndexInOneRequest) {
  TableSource source;
  source.aur = {{"app", {"a", "repo-lib", "b", "installed"}}, {"a", {"c"}}, {"b", {}}, {"c", {}}};
  source.installed = {"installed"};
  source.repositories = {"repo-lib"};
  // Each name is listed under itself so that index_bases knows it. Otherwise questions for
  // providers would follow and appear among the requests compared below.
  source.index = {{"a", "a"}, {"b", "b"}, {"c", "c"}};
  DependencyResolver resolver(source);
  auto plan = resolver.plan("app");
  ASSERT_TRUE(plan.ok()) << render(plan.error());
  EXPECT_EQ(plan->order, (Strings{"c", "a", "b"}));
  // Neither what is installed nor what the repositories have is asked for.
  EXPECT_EQ(source.index_requests, (std::vector<Strings>{{"a", "b"}, {"c"}}));
}

// The clones of one level of AUR dependencies are started together, once
// the index (and, for the names it does not know, the providers) have said
// which package bases build them; the package's own base is not cloned.
TEST(DependencyWalk, OnePackagesDependenciesAreClonedAheadTogether) {
  // Passes the questions on to a table and records clone_ahead itself. It wraps the table because
  // TableSource is final. Neither index_packages nor index_ahead is overridden, so
  // DependencySource's own versions are used.
  class Recording final : public DependencySource {
   public:
    TableSource table;
    std::vector<Strings> ahead;
    Result<Strings> missing(const Strings& dependencies) override { return table.missing(dependencies); }
    Result<Strings> in_repositories(const Strings& dependencies) override {
      return table.in_repositories(dependencies);
    }
    std::optional<PackageBases> index_bases(const Strings& names) override {
      return table.index_bases(names);
    }
    std::optional<Strings> index_providers(const std::string& name) override {
      return table.index_providers(name);
    }
    void clone_ahead(const Strings& bases) override { ahead.push_back(bases); }
    Result<std::optional<Strings>> aur_dependencies(const std::string& name) override {
      return table.aur_dependencies(name);
    }
  } source;
  // Each dependency of app takes another path: a is its own base, python-b belongs to b, app-data
  // belongs to app and is left out, and virtual is unknown to the index but provided by real.
  source.table.aur = {
      {"app", {"a", "python-b", "app-data", "virtual"}}, {"a", {"c"}}, {"b", {}}, {"c", {}}, {"real", {}}};
  source.table.index = {{"a", "a"}, {"python-b", "b"}, {"app-data", "app"}, {"c", "c"}};
  source.table.provides = {{"virtual", {"real"}}};
  DependencyResolver resolver(source);
  auto plan = resolver.plan("app");
  ASSERT_TRUE(plan.ok()) << render(plan.error());
  EXPECT_EQ(plan->order, (Strings{"c", "a", "b", "real"}));
  // One call for each level: a, b and real together, then c, which is known only once the
  // dependencies of a are.
  EXPECT_EQ(source.ahead, (std::vector<Strings>{{"a", "b", "real"}, {"c"}}));

  // Without the index, every name is cloned ahead under itself.
  source.table.index_down = true;
  source.ahead.clear();
  // A new resolver, so that nothing learned while the index was up can answer now.
  DependencyResolver without_index(source);
  (void)without_index.plan("app");
  // Without the index nobody can tell that python-b belongs to b or app-data to app, so both go by
  // their own names. The plan itself is not looked at, since only the clones matter here.
  EXPECT_EQ(source.ahead, (std::vector<Strings>{{"a", "python-b", "app-data", "virtual"}, {"c"}}));
}

// Looking ahead meets what the walk may never reach: a failure there stands
// only where the walk itself meets it, after what comes before it.
TEST(DependencyWalk, AFailureFoundAheadStandsOnlyWhereTheWalkMeetsIt) {
  TableSource source;
  source.aur = {{"app", {"ghost", "broken"}}, {"broken", {}}};
  source.index = {{"broken", "broken"}};
  // The package is in the AUR and in the index; only its clone fails. That is an error of the
  // source, unlike ghost, which is simply not found.
  source.failing = {"broken"};
  DependencyResolver resolver(source);
  auto plan = resolver.plan("app");
  ASSERT_TRUE(plan.ok()) << render(plan.error());
  // Ghost comes first and ends the walk, so the failure already met with broken is not reported.
  EXPECT_EQ(problems(*plan),
            "Cannot build app: its dependency ghost is in neither the repositories nor the AUR");

  // The same two dependencies the other way round: now the walk meets broken first, and its
  // failure becomes the result instead of the missing ghost.
  source.aur = {{"app", {"broken", "ghost"}}, {"broken", {}}};
  DependencyResolver in_order(source);
  auto failed = in_order.plan("app");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(render(failed.error()), "\"Failed to download target: broken\"");
  // Each plan asked for it once, while looking ahead; the walk took that answer.
  EXPECT_EQ(std::count(source.asked.begin(), source.asked.end(), "broken"), 2);
}

// The tree's pass before any clone: the index a level at a time, pacman
// once a level for what is installed and what the repositories provide;
// only what neither has goes to the index and is cloned.
struct DiscoverCase {
  const char* what;
  std::map<std::string, Strings> aur;
  std::set<std::string> installed = {};
  std::set<std::string> repositories = {};
  PackageBases index = {};
  bool index_down = false;
  // Only what was really asked and waited for; the requests made ahead of a level are in
  // asked_ahead.
  std::vector<Strings> index_requests;
  // A single list, because all clones are expected from one call at the end of the pass, not one
  // call for each level.
  Strings ahead;
  Strings pacman = {};
  std::vector<Strings> asked_ahead = {};
};

// In the first case pacman is asked for mid, lib>=2 and sh. The installed sh drops out, then lib
// is found in the repositories, so only mid goes to the index and is cloned. Its dependency is
// written lib without a constraint, which is another question to pacman than lib>=2 but the same
// name to the index, so asked_ahead has it once. In the third case a and python-foo need only what
// the level before has settled, so pacman is not asked again.
const DiscoverCase DISCOVER_CASES[] = {
    {.what = "what the repositories provide or is installed is neither asked of the index nor cloned",
     .aur = {{"app", {"mid", "lib>=2", "sh"}}, {"mid", {"leaf", "lib"}}, {"leaf", {}}},
     .installed = {"sh"},
     .repositories = {"lib"},
     .index_requests = {{"app"}, {"mid"}, {"leaf"}},
     .ahead = {"app", "mid", "leaf"},
     .pacman = {"-T mid,lib>=2,sh", "-Sddp mid,lib>=2", "-T leaf,lib", "-Sddp leaf,lib"},
     .asked_ahead = {{"mid", "lib"}, {"leaf"}}},
    {.what = "everything from the repositories: one level",
     .aur = {{"app", {"lib", "zlib>=1.3"}}},
     .repositories = {"lib", "zlib"},
     .index_requests = {{"app"}},
     .ahead = {"app"},
     .pacman = {"-T lib,zlib>=1.3", "-Sddp lib,zlib>=1.3"},
     .asked_ahead = {{"lib", "zlib"}}},
    {.what = "a level's dependencies asked together, each once; a member cloned from its base",
     .aur = {{"app", {"a", "python-foo", "lib"}}, {"a", {"python-foo", "lib"}}, {"foo", {"lib"}}},
     .repositories = {"lib"},
     .index = {{"python-foo", "foo"}},
     .index_requests = {{"app"}, {"a", "python-foo"}},
     .ahead = {"app", "a", "foo"},
     .pacman = {"-T a,python-foo,lib", "-Sddp a,python-foo,lib"},
     .asked_ahead = {{"a", "python-foo", "lib"}}},
    {.what = "a name of the AUR that the repositories provide: asked ahead only, never cloned",
     .aur = {{"app", {"dup", "mid"}}, {"dup", {}}, {"mid", {}}},
     .repositories = {"dup"},
     .index_requests = {{"app"}, {"mid"}},
     .ahead = {"app", "mid"},
     .pacman = {"-T dup,mid", "-Sddp dup,mid"},
     .asked_ahead = {{"dup", "mid"}}},
    {.what = "the index down: the names cloned under their own, pacman not asked",
     .aur = {{"app", {"mid"}}},
     .index_down = true,
     .index_requests = {{"app"}},
     .ahead = {"app"}},
};

TEST(DependencyWalk, DiscoverTable) {
  for (const DiscoverCase& c : DISCOVER_CASES) {
    SCOPED_TRACE(c.what);
    TableSource source;
    source.aur = c.aur;
    source.installed = c.installed;
    source.repositories = c.repositories;
    source.index = c.index;
    source.index_down = c.index_down;
    DependencyResolver resolver(source);
    resolver.discover({"app"});
    EXPECT_EQ(source.index_requests, c.index_requests);
    // The list is wrapped once more to demand exactly one call to clone_ahead.
    EXPECT_EQ(source.ahead, std::vector<Strings>{c.ahead});
    EXPECT_EQ(source.pacman, c.pacman);
    EXPECT_EQ(source.asked_ahead, c.asked_ahead);
    // The walk over the clones asks pacman nothing the pass knows.
    const size_t asked = source.pacman.size();
    ASSERT_TRUE(resolver.plan("app").ok());
    // With the index down the pass never asks pacman, so the walk has to do it and the count may
    // grow.
    if (!c.index_down) {
      EXPECT_EQ(source.pacman.size(), asked);
    }
  }
}

TEST(DependencyWalk, TheRepositoriesAreAskedWhileTheIndexIs) {
  // The repositories' answer waits until the index is asked ahead: asked
  // one after the other, it would never come (the wait gives up after a
  // minute and says so).
  class Overlapping final : public DependencySource {
   public:
    // Can be fulfilled only once: a second call of index_ahead would throw. The answers below
    // therefore describe a tree with a single level of dependencies.
    std::promise<void> index_asked;
    // Declared after the promise because it is initialized from it, and members are set up in the
    // order of their declaration.
    std::future<void> asked = index_asked.get_future();
    bool waited_in_vain = false;
    // Reports everything as not installed, so that the question to the repositories is sure to
    // follow.
    Result<Strings> missing(const Strings& dependencies) override { return dependencies; }
    Result<Strings> in_repositories(const Strings&) override {
      // The time limit turns what would be a hang into a failed expectation. A future that is
      // already ready returns at once, so a passing run does not wait.
      waited_in_vain = asked.wait_for(std::chrono::minutes(1)) != std::future_status::ready;
      return Strings{};
    }
    void index_ahead(const Strings&) override { index_asked.set_value(); }
    std::optional<InfoAnswer> index_packages(const Strings& names) override {
      InfoAnswer answer;
      for (const std::string& name : names) answer.bases.emplace(name, name);
      // Only app has dependencies. The repositories do not have lib, so it goes on to the index,
      // where nothing more is found below it and the pass ends.
      answer.depends.emplace("app", Strings{"lib"});
      return answer;
    }
    std::optional<PackageBases> index_bases(const Strings&) override { return std::nullopt; }
    std::optional<Strings> index_providers(const std::string&) override { return std::nullopt; }
    Result<std::optional<Strings>> aur_dependencies(const std::string&) override {
      return std::optional(Strings{});
    }
  } source;
  DependencyResolver resolver(source);
  resolver.discover({"app"});
  // Read after discover has returned, when the answer of the repositories has been given.
  EXPECT_FALSE(source.waited_in_vain);
}

TEST(DependencyWalk, FailuresOfTheSourceAreReturnedUnchanged) {
  // The overrides are private here, which does not matter: the resolver calls them through
  // DependencySource, and access is checked there.
  class Failing final : public DependencySource {
    Result<Strings> missing(const Strings&) override { return AppError("pacman failed"); }
    Result<Strings> in_repositories(const Strings&) override { return Strings{}; }
    std::optional<PackageBases> index_bases(const Strings&) override { return std::nullopt; }
    std::optional<Strings> index_providers(const std::string&) override { return std::nullopt; }
    // Gives every package the dependency x, so that app has something to ask pacman about. That
    // question fails, and the walk gets no further.
    Result<std::optional<Strings>> aur_dependencies(const std::string&) override {
      return std::optional(Strings{"x"});
    }
  } source;
  DependencyResolver resolver(source);
  auto plan = resolver.plan("app");
  ASSERT_FALSE(plan.ok());
  // The message arrives as the source gave it, with nothing about app added; the quotes come from
  // render.
  EXPECT_EQ(render(plan.error()), "\"pacman failed\"");
}

}  // namespace
}  // namespace zek
