// The loops of install and update, over an AUR and tools of the tests' own:
// what is cloned, asked, built and recorded, in which order, and where a
// run goes on or stops. The clones are real folders in a cache (and, for
// update, real git repositories fetched from folders); nothing reaches a
// server or a program.
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clone_state.h"
#include "fixtures.h"
#include "operations.h"
#include "repo.h"
#include "report.h"
#include "srcinfo.h"

namespace zek {
namespace {

using Strings = std::vector<std::string>;
using test::joined;
using test::read_file;
using test::shell;
using test::shell_output;
using test::write_file;

// A clone's folder is named after its package base, so this turns the path given to build() and
// run_hook() back into a base name. Events then read "build app" whatever temporary directory the
// case runs in.
std::string folder_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A package base of the tests' AUR: what it depends on, and the packages
// its build installs (its own name when none are given).
struct Package {
  // Written as given, version constraint included: "leaf>=1" goes into .SRCINFO and the index's
  // answer in that form, and ScriptedTools strips the constraint when it looks the name up.
  Strings depends;
  // When this is filled, build() installs these names instead of the base's own: "foo" with
  // members python-foo and foo-docs does not put "foo" itself among the installed packages.
  Strings members = {};
  std::string recipe = "pkgver=1\n";  // its PKGBUILD
  /// What the index says it depends on, when the index lags behind its
  /// clone's .SRCINFO.
  std::optional<Strings> indexed_depends = std::nullopt;
};

// The AUR as tables. Clones are folders with a PKGBUILD and a .SRCINFO;
// update's fetches are real fetches from the clones' own origins (folders).
class TableAur final : public Aur {
 public:
  // Keeps references to both, so the cache and the event list must outlive this object. The same
  // list goes to ScriptedTools, which is what lets a case check the order of clones, questions and
  // builds in one sequence.
  TableAur(const Cache& cache, Strings& events) : cache_(cache), events_(events) {}

  // Keyed by package base. A name missing here makes clone() answer false, meaning not found,
  // which differs from the error of a name in `failing`. ScriptedTools::build() reads the same
  // table for the members.
  std::map<std::string, Package> table;
  // For names that differ from their base, such as python-foo built by foo. A base that stands in
  // `table` is known under its own name without an entry here.
  PackageBases index;
  std::map<std::string, Strings> providers_of;  // a name only `provides` offers -> its bases
  // The request is still recorded as an event before it fails, so a case can show that the index
  // was tried.
  bool index_down = false;                      // every request of the index fails
  std::set<std::string> failing;                // clones or fetches that fail
  // The notice is printed when the turn equals this number, so it appears at that one turn and not
  // at later ones. SIZE_MAX matches no turn in practice.
  size_t mirror_from = SIZE_MAX;                // update: the turn from which "the mirror" answers
  bool git_clones = false;                      // install's clones are git repositories with one commit
  Standing standing_of_all;                     // what the index says of every package base
  // The commit is given as 40 hexadecimal digits. A URL without an entry makes upstream_commit()
  // fail, so a source the case did not set up cannot pass for an unchanged one.
  std::map<std::string, std::string> upstream;  // moving sources' URL -> the commit their server has now

  // A name started before is not started again, as with the real one.
  void clone_ahead(std::span<const std::string> names) override {
    // Holds the names new to this object, in the order given, so the event shows what a call
    // really started.
    Strings started;
    for (const std::string& name : names) {
      // insert() reports true for the first sight of a name, which also drops a repeat within one
      // call: app, leaf, app gives "ahead app,leaf".
      if (started_.insert(name).second) started.push_back(name);
    }
    // A call that brings nothing new leaves no event, so the expected lists need no entry for it.
    if (!started.empty()) events_.push_back("ahead " + joined(started));
  }

  // Only the clones that reach the AUR are events: one already in the
  // cache is given as it stands.
  Result<bool> clone(const std::string& name) override {
    const std::string folder = cache_.clone_dir(name);
    // Comes before the event and before the check of `failing`: a folder already there wins over
    // both. This is how a case's existing clones, and a second run of the same install, pass
    // without a "clone" event.
    if (path_exists(folder)) return true;
    events_.push_back("clone " + name);
    // Checked before the table, so a base can be listed and still fail to clone. An error ends the
    // run, while the false below lets it go on to the next name.
    if (failing.contains(name)) return AppError("Failed to download target: " + name);
    const auto found = table.find(name);
    if (found == table.end()) return false;
    // The dependencies go into the pkgbase section, above pkgname. The one package named is the
    // base itself: the members of a split base are not written, since build() takes them from the
    // table.
    std::string srcinfo = "pkgbase = " + name + "\n\tpkgver = 1\n";
    for (const std::string& dependency : found->second.depends) srcinfo += "\tdepends = " + dependency + "\n";
    std::filesystem::create_directories(folder);
    write_file(folder + "/PKGBUILD", found->second.recipe);
    write_file(folder + "/.SRCINFO", srcinfo + "\npkgname = " + name + "\n");
    // Commits the recipe and .SRCINFO together, so the review and scan cases have a commit to work
    // from. The author and committer come from the environment that main() sets.
    if (git_clones) shell("cd " + folder + " && git init -q -b master && git add -A && git commit -qm one");
    return true;
  }

  // The index knows every package base under its own name, and the names
  // of its table; each name is asked once per run, as of the real one.
  std::optional<InfoAnswer> packages(const std::vector<std::string>& names) override {
    // Decides what the event says, not what is answered: the answer below covers all the names
    // passed, also those asked before.
    Strings unasked;
    for (const std::string& name : names) {
      if (asked_.insert(name).second) unasked.push_back(name);
    }
    // Recorded before index_down is looked at, so "index app" appears in the events of a case
    // whose index is unusable too.
    if (!unasked.empty()) events_.push_back("index " + joined(unasked));
    if (index_down) return std::nullopt;
    InfoAnswer known;
    for (const std::string& name : names) {
      // A member's name gives its base and no dependencies: python-foo answers foo, and nothing is
      // added to `depends` for it.
      if (const auto found = index.find(name); found != index.end()) known.bases.insert(*found);
      if (const auto found = table.find(name); found != table.end()) {
        known.bases.emplace(name, name);
        // Uses the lagging list when a case sets one. With depends {mid, late} and indexed_depends
        // {mid}, the index tells of mid alone, and late comes to light when the clone's .SRCINFO
        // is read.
        known.depends.emplace(name, found->second.indexed_depends.value_or(found->second.depends));
      }
    }
    return known;
  }
  // Unlike packages(), a repeated name is recorded again, so asking twice would show in the
  // events. An empty list says that no package provides the name; nullopt says that the index did
  // not answer.
  std::optional<std::vector<std::string>> providers(const std::string& name) override {
    events_.push_back("provides " + name);
    if (index_down) return std::nullopt;
    const auto found = providers_of.find(name);
    return found == providers_of.end() ? Strings{} : found->second;
  }

  // Keeps the order, because the turn given to fetched() is a position in this list. It must be
  // called before fetched(), and a new call replaces the earlier list. No event is recorded here;
  // the fetch is recorded when its turn comes.
  void fetch_ahead(std::span<const std::string> names) override {
    fetch_names_.assign(names.begin(), names.end());
  }
  // Uses at(), so a turn past the end of the list throws instead of reading beyond it.
  Result<Repository> fetched(size_t turn) override {
    const std::string& name = fetch_names_.at(turn);
    events_.push_back("fetch " + name);
    if (turn == mirror_from) print_err("The AUR did not answer (test); using its git mirror\n");
    // Code -1 and class 12 reappear in the rendered error that the failing case expects, "Error {
    // code: -1, klass: 12, ... }". The clone is left untouched, as the real fetch comes after this
    // return.
    if (failing.contains(name)) return GitError{-1, 12, "unexpected http status code: 404", false};
    return fetch_clone(cache_.clone_dir(name), connections_);
  }

  // The turn is ignored: all the packages of a case share one standing.
  Standing standing(size_t) override { return standing_of_all; }
  // Gives no findings for any turn, so no case of update rests on a scan made ahead.
  std::optional<std::vector<Finding>> findings_ahead(size_t, const git_oid&) override { return std::nullopt; }

  void look_up_ahead(std::span<const std::string>) override {}
  Result<bool> has_package(size_t) override { return false; }

  // Looks the source up by its URL alone; the table holds one commit for each URL.
  Result<git_oid> upstream_commit(const MovingSource& source) override {
    const auto found = upstream.find(source.url);
    if (found == upstream.end()) return AppError("not asked: " + source.url);
    git_oid commit;
    // A table entry that is not a hexadecimal commit id gives an error here rather than an
    // uninitialised commit.
    if (git_oid_fromstr(&commit, found->second.c_str()) < 0) return AppError("not a commit");
    return commit;
  }

 private:
  const Cache& cache_;
  Strings& events_;
  // This set and started_ last as long as the object, not one call of install(). A case with two
  // runs uses one TableAur, so its second run adds no "index" or "ahead" events for the same
  // names.
  std::set<std::string> asked_;
  std::set<std::string> started_;
  Strings fetch_names_;
  Connections connections_;
};

// makepkg, pacman, gpg and the user, as tables: a build installs its
// package's members unless it is set to fail; answers come in order (yes
// when none is left).
class ScriptedTools final : public Tools {
 public:
  // Holds a reference to the TableAur and reads its table when a build happens, so the table may
  // be filled after this constructor but must still exist then.
  ScriptedTools(const TableAur& aur, Strings& events) : aur_(aur), events_(events) {}

  // Starts empty and grows with each build that succeeds. unsatisfied() consults it, so a
  // dependency built earlier in a run counts as present when the next package asks.
  std::set<std::string> installed;
  std::set<std::string> failing_builds;
  // One queue for ask() and confirm() together: an answer is used up by whichever question comes
  // next.
  std::deque<bool> answers;
  std::set<std::string> system;        // satisfied without a package of that name (a provided name)
  std::set<std::string> repositories;  // names the sync repositories provide
  // Kept apart from `events`, so the cases pin which dependencies pacman is asked about and in
  // what order, but not how those questions fall between clones and builds.
  Strings pacman;                      // pacman's questions of the dependencies, in order

  // The text's first line tells what is shown: a file, or a diff.
  void show(const std::string& text) override {
    // Cuts at the first newline, or keeps the whole text when there is none. A shown recipe
    // becomes "show ==> PKGBUILD", which leaves the length of the file out of the expectations.
    events_.push_back("show " + text.substr(0, text.find('\n')));
  }
  // The default answer passed in is ignored. With no scripted answer left even a "[y/N]" question
  // gets yes, so a case that wants a refusal must say so, as the risky recipes do with answers
  // {false}.
  bool ask(const std::string& question, bool) override {
    events_.push_back("ask " + question);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Recorded as an "ask" event as well; the two kinds of question are told apart by their text.
  bool confirm(const std::string& question) override { return ask(question, false); }
  void offer_missing_pgp_keys(const std::string& name, const std::string&) override {
    events_.push_back("keys " + name);
  }
  // Records the call and returns a default status without starting anything. No case in the tables
  // expects a "hook" event, so a call here would fail the comparison.
  ChildStatus run_hook(const std::string&, const std::vector<std::string>&, const std::string& clone,
                       const std::vector<std::string>&) override {
    events_.push_back("hook " + folder_name(clone));
    return {};
  }
  bool build(const std::string& clone, bool as_dependency) override {
    const std::string base = folder_name(clone);
    // The suffix shows whether the package was built as a dependency or because its name was
    // given.
    events_.push_back("build " + base + (as_dependency ? " --asdeps" : ""));
    // After the event and before the installs: a failed build is seen in the order of events but
    // leaves `installed` as it was, so whatever needs the package still lacks it.
    if (failing_builds.contains(base)) return false;
    const auto found = aur_.table.find(base);
    // A base without a table entry, such as the existing clone "mine", or without listed members
    // installs its own name.
    if (found == aur_.table.end() || found->second.members.empty()) {
      installed.insert(base);
    } else {
      installed.insert(found->second.members.begin(), found->second.members.end());
    }
    return true;
  }
  // One "name version" line for each installed package, in alphabetical order because `installed`
  // is a set. The version is the same for all of them.
  Result<std::string> installed_packages() override {
    std::string listing;
    for (const std::string& name : installed) listing += name + " 1-1\n";
    return listing;
  }
  // Compares names without their constraint but returns the dependency as it was asked: "leaf>=1"
  // is looked up as "leaf" and comes back as "leaf>=1" when missing. Versions are not compared, so
  // an installed leaf satisfies any constraint on it.
  Result<std::vector<std::string>> unsatisfied(const std::vector<std::string>& dependencies) override {
    pacman.push_back("-T " + joined(dependencies));
    Strings missing;
    for (const std::string& dependency : dependencies) {
      const std::string name(dependency_name(dependency));
      if (!installed.contains(name) && !system.contains(name)) missing.push_back(dependency);
    }
    return missing;
  }
  // Answers with what the repositories do provide, the reverse of unsatisfied(), which lists what
  // is missing. For mid and "python>=3" with python in `repositories`, it gives back "python>=3"
  // and leaves mid for the AUR.
  Result<std::vector<std::string>> in_repositories(const std::vector<std::string>& dependencies) override {
    pacman.push_back("-Sddp " + joined(dependencies));
    Strings provided;
    for (const std::string& dependency : dependencies) {
      if (repositories.contains(std::string(dependency_name(dependency)))) provided.push_back(dependency);
    }
    return provided;
  }

 private:
  const TableAur& aur_;
  Strings& events_;
};

// What one run printed and how it ended, taken together so that the cases can compare all three.
struct Output {
  std::string out;
  std::string err;
  std::string result;  // the rendered AppError; empty on success
};

// Takes any callable whose result tests false on failure and then has an error() that render()
// accepts; install() and update() both fit. A value returned on success is dropped.
template <class Run>
Output captured(Run run) {
  // Both captures must start before the run and be ended by the matching Get calls after it.
  // GoogleTest allows one capture of a stream at a time, so calls of this function must not be
  // nested.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = run();
  Output output;
  output.out = testing::internal::GetCapturedStdout();
  output.err = testing::internal::GetCapturedStderr();
  if (!result) output.result = render(result.error());
  return output;
}

// ---- install ----------------------------------------------------------------

struct InstallCase {
  // Also the trace printed with a failure, which is how a failing case is found in the table. The
  // cases name their fields, and C++ wants those names in the order declared here, so a new field
  // must be placed where the existing cases still follow that order.
  const char* what;
  Strings names;
  std::map<std::string, Package> packages;
  PackageBases index = {};
  std::map<std::string, Strings> providers = {};
  bool index_down = false;
  // Folders put in the cache before the run, with a PKGBUILD and a commit but no .SRCINFO.
  Strings existing_clones = {};
  std::set<std::string> failing_clones = {};
  std::set<std::string> failing_builds = {};
  // The full sequence over all the runs of a case. The expectations that follow default to empty,
  // and empty is checked too: a case that leaves out `out`, `err` or `pacman` says that nothing
  // was printed or asked there.
  Strings events;
  std::string out = "";
  std::string err = "";
  std::string result = "";
  // The tracked list after the last run, one base a line in the order built: dependencies come
  // before the package that needs them, and a failed or declined package is missing.
  std::string tracked = "";
  Settings settings = {};
  // Used up in order across the runs: with {false, true} and two runs, the first run is refused
  // and the second accepted.
  std::deque<bool> answers = {};
  int runs = 1;  // the same install, run again: what it shows and builds then
  std::set<std::string> system = {};
  std::set<std::string> repositories = {};
  Strings pacman = {};  // pacman -T and -Sddp, with the dependencies asked
};

// Take the tree case: app needs mid and other, and mid needs leaf. The index is asked for app,
// then "mid,other", then leaf, one request a level. The four are then cloned, and built as leaf,
// mid, other, app, where the first three get --asdeps. In the cases without that suffix the built
// name was given by the user. A case's position in the array names its folder.
const InstallCase INSTALL_CASES[] = {
    {.what = "a plain name",
     .names = {"app"},
     .packages = {{"app", {}}},
     .events = {"index app", "ahead app", "clone app", "keys app", "build app"},
     .tracked = "app\n"},
    {.what = "a member of a split package base: the base is built and tracked",
     .names = {"python-foo"},
     .packages = {{"foo", {.depends = {}, .members = {"python-foo", "foo-docs"}}}},
     .index = {{"python-foo", "foo"}},
     .events = {"index python-foo", "ahead foo", "clone foo", "keys foo", "build foo"},
     .out = "python-foo is built by foo\n",
     .tracked = "foo\n"},
    {.what = "an existing clone is built as it stands",
     .names = {"mine"},
     .packages = {},
     .existing_clones = {"mine"},
     .events = {"keys mine", "build mine"},
     .tracked = "mine\n"},
    {.what = "the tree from the index, a request a level, then every clone at once; built deepest first",
     .names = {"app"},
     .packages = {{"app", {{"mid", "other"}}}, {"mid", {{"leaf"}}}, {"other", {}}, {"leaf", {}}},
     .events = {"index app", "index mid,other", "index leaf", "ahead app,mid,other,leaf", "clone app",
                "clone mid", "clone other", "clone leaf", "keys leaf", "build leaf --asdeps", "keys mid",
                "build mid --asdeps", "keys other", "build other --asdeps", "keys app", "build app"},
     .out = "AUR dependencies of app: leaf, mid, other\n",
     .tracked = "leaf\nmid\nother\napp\n",
     .pacman = {"-T mid,other", "-Sddp mid,other", "-T leaf", "-Sddp leaf"}},
    {.what = "a name two packages need is asked once",
     .names = {"app"},
     .packages = {{"app", {{"mid", "other"}}}, {"mid", {{"leaf"}}}, {"other", {{"leaf>=1"}}}, {"leaf", {}}},
     .events = {"index app", "index mid,other", "index leaf", "ahead app,mid,other,leaf", "clone app",
                "clone mid", "clone other", "clone leaf", "keys leaf", "build leaf --asdeps", "keys mid",
                "build mid --asdeps", "keys other", "build other --asdeps", "keys app", "build app"},
     .out = "AUR dependencies of app: leaf, mid, other\n",
     .tracked = "leaf\nmid\nother\napp\n",
     .pacman = {"-T mid,other", "-Sddp mid,other", "-T leaf,leaf>=1", "-Sddp leaf,leaf>=1"}},
    {.what = "repository, versioned and provided names: pacman asked once a level, nothing twice",
     .names = {"app"},
     .packages = {{"app", {{"mid", "python>=3", "sh"}}},
                  {"mid", {{"leaf>=1", "zlib", "python>=3"}}},
                  {"leaf", {{"zlib"}}}},
     .events = {"index app", "index mid", "index leaf", "ahead app,mid,leaf", "clone app", "clone mid",
                "clone leaf", "keys leaf", "build leaf --asdeps", "keys mid", "build mid --asdeps",
                "keys app", "build app"},
     .out = "AUR dependencies of app: leaf, mid\n",
     .tracked = "leaf\nmid\napp\n",
     .system = {"sh"},
     .repositories = {"python", "zlib"},
     .pacman = {"-T mid,python>=3,sh", "-Sddp mid,python>=3", "-T leaf>=1,zlib", "-Sddp leaf>=1,zlib"}},
    {.what = "after a build, what is installed is asked again; the repositories' answers are kept",
     .names = {"app", "tool"},
     .packages = {{"app", {{"leaf", "zlib"}}}, {"tool", {{"leaf", "zlib"}}}, {"leaf", {}}},
     .events = {"index app,tool", "index leaf", "ahead app,tool,leaf", "clone app", "clone leaf", "keys leaf",
                "build leaf --asdeps", "keys app", "build app", "clone tool", "keys tool", "build tool"},
     .out = "AUR dependencies of app: leaf\n",
     .tracked = "leaf\napp\ntool\n",
     .repositories = {"zlib"},
     .pacman = {"-T leaf,zlib", "-Sddp leaf,zlib", "-T leaf,zlib"}},
    {.what = "a name only provides offers: its provider found and cloned by the walk",
     .names = {"app"},
     .packages = {{"app", {{"libfoo"}}}, {"foo-git", {}}},
     .providers = {{"libfoo", {"foo-git"}}},
     .events = {"index app", "index libfoo", "ahead app", "clone app", "provides libfoo", "ahead foo-git",
                "clone foo-git", "keys foo-git", "build foo-git --asdeps", "keys app", "build app"},
     .out = "AUR dependencies of app: foo-git\n",
     .tracked = "foo-git\napp\n",
     .pacman = {"-T libfoo", "-Sddp libfoo"}},
    {.what = "the index unusable: clone, read, clone, as before",
     .names = {"app"},
     .packages = {{"app", {{"leaf"}}}, {"leaf", {}}},
     .index_down = true,
     .events = {"index app", "ahead app", "clone app", "index leaf", "ahead leaf", "clone leaf", "keys leaf",
                "build leaf --asdeps", "keys app", "build app"},
     .out = "AUR dependencies of app: leaf\n",
     .tracked = "leaf\napp\n",
     .pacman = {"-T leaf", "-Sddp leaf"}},
    {.what = "a dependency the clone names and the index does not: asked and cloned after the rest",
     .names = {"app"},
     .packages = {{"app", {.depends = {"mid", "late"}, .indexed_depends = Strings{"mid"}}},
                  {"mid", {}},
                  {"late", {}}},
     .events = {"index app", "index mid", "ahead app,mid", "clone app", "index late", "ahead late",
                "clone mid", "clone late", "keys mid", "build mid --asdeps", "keys late",
                "build late --asdeps", "keys app", "build app"},
     .out = "AUR dependencies of app: mid, late\n",
     .tracked = "mid\nlate\napp\n",
     .pacman = {"-T mid", "-Sddp mid", "-T late", "-Sddp late"}},
    {.what = "a failed dependency fails its package; the next name goes on",
     .names = {"app", "tool"},
     .packages = {{"app", {{"leaf", "late"}}}, {"leaf", {}}, {"late", {}}, {"tool", {}}},
     .failing_builds = {"leaf"},
     .events = {"index app,tool", "index leaf,late", "ahead app,tool,leaf,late", "clone app", "clone leaf",
                "clone late", "keys leaf", "build leaf --asdeps", "clone tool", "keys tool", "build tool"},
     .out = "AUR dependencies of app: leaf, late\n",
     .result = "\"Failed to build: leaf, app\"",
     .tracked = "tool\n",
     .pacman = {"-T leaf,late", "-Sddp leaf,late"}},
    {.what = "a name built already by this run is not built again",
     .names = {"app", "leaf", "app"},
     .packages = {{"app", {{"leaf"}}}, {"leaf", {}}},
     .events = {"index app,leaf", "ahead app,leaf", "clone app", "clone leaf", "keys leaf",
                "build leaf --asdeps", "keys app", "build app"},
     .out = "AUR dependencies of app: leaf\n",
     .tracked = "leaf\napp\n",
     .pacman = {"-T leaf", "-Sddp leaf"}},
    {.what = "a name found nowhere is said, and the run goes on",
     .names = {"ghost", "app"},
     .packages = {{"app", {}}},
     .events = {"index ghost,app", "ahead ghost,app", "clone ghost", "clone app", "keys app", "build app"},
     .err = "Target (ghost) not found.\n",
     .tracked = "app\n"},
    {.what = "a dependency found nowhere: nothing of the package is built",
     .names = {"app"},
     .packages = {{"app", {{"leaf", "ghost>=2"}}}, {"leaf", {}}},
     .events = {"index app", "index leaf,ghost", "ahead app,leaf", "clone app", "provides ghost",
                "ahead ghost", "clone leaf", "clone ghost"},
     .err = "Cannot build app: its dependency ghost>=2 is in neither the repositories nor the AUR\n",
     .result = "\"Failed to build: app\"",
     .pacman = {"-T leaf,ghost>=2", "-Sddp leaf,ghost>=2"}},
    {.what = "a clone that fails ends the run at its turn",
     .names = {"app", "broken", "later"},
     .packages = {{"app", {}}, {"broken", {}}, {"later", {}}},
     .failing_clones = {"broken"},
     .events = {"index app,broken,later", "ahead app,broken,later", "clone app", "keys app", "build app",
                "clone broken"},
     .result = "\"Failed to download target: broken\"",
     .tracked = "app\n"},
    {.what = "ZEK_REVIEW=on: every file shown before its question",
     .names = {"app"},
     .packages = {{"app", {}}},
     .events = {"index app", "ahead app", "clone app", "show ==> PKGBUILD", "ask Build app? [Y/n] ",
                "keys app", "build app"},
     .tracked = "app\n",
     .settings = {.review = true}},
    {.what = "ZEK_REVIEW=on: a dependency declined, its root not built",
     .names = {"app"},
     .packages = {{"app", {{"leaf"}}}, {"leaf", {}}},
     .events = {"index app", "index leaf", "ahead app,leaf", "clone app", "clone leaf", "show ==> PKGBUILD",
                "ask Build leaf? [Y/n] "},
     .out = "AUR dependencies of app: leaf\n",
     .err = "app: not built: its dependency leaf was not accepted\n",
     .settings = {.review = true},
     .answers = {false},
     .pacman = {"-T leaf", "-Sddp leaf"}},
    {.what = "ZEK_REVIEW=on: a commit accepted once is not shown again",
     .names = {"app"},
     .packages = {{"app", {}}},
     .events = {"index app", "ahead app", "clone app", "show ==> PKGBUILD", "ask Build app? [Y/n] ",
                "keys app", "build app", "keys app", "build app"},
     .tracked = "app\n",
     .settings = {.review = true},
     .runs = 2},
    {.what = "a risky recipe: its line said, then asked; no builds nothing",
     .names = {"app", "tool"},
     .packages = {{"app", {.depends = {}, .members = {}, .recipe = "build() {\n  sudo true\n}\n"}},
                  {"tool", {}}},
     .events = {"index app,tool", "ahead app,tool", "clone app", "ask Build app anyway? [y/N] ", "clone tool",
                "keys tool", "build tool"},
     .err = "app: risky: PKGBUILD:2: root asked for in a recipe function: sudo true\n"
            "app: lines like these are not needed to build a package; answer no unless you know why they are "
            "there (ZEK_REVIEW=on shows the whole recipe)\n",
     .tracked = "tool\n",
     .answers = {false}},
    {.what = "a risky dependency declined: its root not built",
     .names = {"app"},
     .packages = {{"app", {{"leaf"}}},
                  {"leaf", {.depends = {}, .members = {}, .recipe = "build() {\n  sudo true\n}\n"}}},
     .events = {"index app", "index leaf", "ahead app,leaf", "clone app", "clone leaf",
                "ask Build leaf anyway? [y/N] "},
     .out = "AUR dependencies of app: leaf\n",
     .err = "leaf: risky: PKGBUILD:2: root asked for in a recipe function: sudo true\n"
            "leaf: lines like these are not needed to build a package; answer no unless you know why they "
            "are there (ZEK_REVIEW=on shows the whole recipe)\n"
            "app: not built: its dependency leaf was not accepted\n",
     .answers = {false},
     .pacman = {"-T leaf", "-Sddp leaf"}},
    {.what = "ZEK_SCAN=warn: said, not asked",
     .names = {"app"},
     .packages = {{"app", {.depends = {}, .members = {}, .recipe = "build() {\n  sudo true\n}\n"}}},
     .events = {"index app", "ahead app", "clone app", "keys app", "build app"},
     .err = "app: risky: PKGBUILD:2: root asked for in a recipe function: sudo true\n"
            "app: lines like these are not needed to build a package; answer no unless you know why they are "
            "there (ZEK_REVIEW=on shows the whole recipe)\n",
     .tracked = "app\n",
     .settings = {.scan = ScanMode::warn}},
    {.what = "ZEK_SCAN=off: nothing said",
     .names = {"app"},
     .packages = {{"app", {.depends = {}, .members = {}, .recipe = "build() {\n  sudo true\n}\n"}}},
     .events = {"index app", "ahead app", "clone app", "keys app", "build app"},
     .tracked = "app\n",
     .settings = {.scan = ScanMode::off}},
    {.what = "ZEK_REVIEW=on: declined, shown and asked again next time",
     .names = {"app"},
     .packages = {{"app", {}}},
     .events = {"index app", "ahead app", "clone app", "show ==> PKGBUILD", "ask Build app? [Y/n] ",
                "show ==> PKGBUILD", "ask Build app? [Y/n] ", "keys app", "build app"},
     .tracked = "app\n",
     .settings = {.review = true},
     .answers = {false, true},
     .runs = 2},
};

// The fixture gives path(), a place in a temporary directory; the cases divide it among
// themselves.
class InstallLoop : public test::TempDirTest {};

TEST_F(InstallLoop, Table) {
  for (const InstallCase& c : INSTALL_CASES) {
    SCOPED_TRACE(c.what);
    // The distance from the start of the array is the case's index, so each case has its own cache
    // and clones do not leak from one to the next. This needs `c` to be a reference into the
    // array; a copy would have an unrelated address.
    const std::string cache_dir = path(std::to_string(&c - INSTALL_CASES));
    std::filesystem::create_directories(cache_dir);
    const Cache cache(cache_dir);
    // Declared before the AUR and the tools, which both hold a reference to it.
    Strings events;
    TableAur aur(cache, events);
    aur.table = c.packages;
    aur.index = c.index;
    aur.providers_of = c.providers;
    aur.index_down = c.index_down;
    aur.failing = c.failing_clones;
    // Repositories are made when a review or a scan will look at the clones. With ZEK_SCAN=off and
    // no review they stay plain folders, which shows that install works there without a git
    // history.
    aur.git_clones = c.settings.review || c.settings.scan != ScanMode::off;
    ScriptedTools tools(aur, events);
    tools.failing_builds = c.failing_builds;
    tools.answers = c.answers;
    tools.system = c.system;
    tools.repositories = c.repositories;
    for (const std::string& name : c.existing_clones) {
      std::filesystem::create_directories(cache.clone_dir(name));
      write_file(cache.clone_dir(name) + "/PKGBUILD", "pkgver=1\n");
      // Done whatever the settings, unlike the clones made by TableAur, so an existing clone has a
      // commit in each case that uses one.
      shell("cd " + cache.clone_dir(name) + " && git init -q -b master && git add -A && git commit -qm one");
    }

    Output output;
    // The AUR, the tools and the cache are kept between runs. Events and pacman's questions
    // therefore add up, while `output` is overwritten: what a two-run case says of `out`, `err`
    // and `result` is about its last run.
    for (int run = 0; run < c.runs; ++run) {
      output = captured([&] { return install(c.names, cache, c.settings, aur, tools); });
    }
    // Compares the whole list, so an extra request, a repeated clone or a changed order fails as
    // surely as a missing step.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.result, c.result);
    EXPECT_EQ(read_file(cache.tracked_list()), c.tracked);
    EXPECT_EQ(tools.pacman, c.pacman);
  }
}

// ---- update -----------------------------------------------------------------

struct UpdateCase {
  // Shown as the trace of a failing case, as in InstallCase. The same rule of declaration order
  // applies to the fields.
  const char* what;
  Strings names;
  std::set<std::string> moved;  // upstream has a commit the clone lacks
  std::deque<bool> answers = {};
  // A name here fails at its turn, after its "fetch" event. The packages after it are not reached,
  // and those before it keep their upgrades.
  std::set<std::string> failing_fetches = {};
  std::set<std::string> failing_builds = {};
  size_t mirror_from = SIZE_MAX;
  Strings events;
  // Matters for names in `moved`: one that is there but not here must still have its old master
  // afterwards, as when the answer was no, the build failed or the age held it back. A package
  // that did not move is at upstream's tip from the start.
  std::set<std::string> upgraded = {};  // master moved to upstream's tip
  std::string result = "";
  Settings settings = {};
  Standing standing = {};             // what the index says of every base
  // When set, it replaces `standing` with a listed one whose change time is counted back from the
  // moment the case is set up.
  std::optional<int> age_hours = {};  // listed, last changed that many hours ago
  // The maintainer noted at the last build, written into the clone's record before the run so that
  // update has something to compare the index with.
  std::optional<std::string> maintainer_recorded = {};
  bool moving = false;  // a source follows upstream's HEAD, which moved on since the last build
  int runs = 1;
  // Looked for anywhere in what all the runs printed there, because other lines such as the
  // version change may stand around it. Empty means no check, not that nothing was said.
  std::string said = "";    // a line on standard error
  std::string unsaid = "";  // text that standard error must not hold
};

// A lone "fetch a" means the package was looked at and nothing was offered. The age cases sit on
// both sides of the limit: two days are 48 hours, so 47 is held back and 49 is offered. The hour
// to spare keeps the seconds a test takes from changing the outcome. The mirror case uses turn 1,
// the second package, so that a is fetched before the notice and b after it.
const UpdateCase UPDATE_CASES[] = {
    {.what = "up to date: nothing asked", .names = {"a"}, .moved = {}, .events = {"fetch a"}},
    {.what = "an upgrade, answered yes: built, then recorded",
     .names = {"a"},
     .moved = {"a"},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a"},
     .upgraded = {"a"}},
    {.what = "an upgrade, answered no: left as it was",
     .names = {"a", "b"},
     .moved = {"a", "b"},
     .answers = {false, true},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "fetch b", "ask Upgrade b? [Y/n] ", "keys b", "build b"},
     .upgraded = {"b"}},
    {.what = "a failed build is not recorded, and the run goes on",
     .names = {"a", "b"},
     .moved = {"a", "b"},
     .failing_builds = {"a"},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a", "fetch b", "ask Upgrade b? [Y/n] ",
                "keys b", "build b"},
     .upgraded = {"b"},
     .result = "\"Failed to build: a\""},
    {.what = "a fetch error ends the run at its turn",
     .names = {"a", "b", "c"},
     .moved = {"a", "c"},
     .failing_fetches = {"b"},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a", "fetch b"},
     .upgraded = {"a"},
     .result = "Error { code: -1, klass: 12, message: \"unexpected http status code: 404\" }"},
    {.what = "the mirror taking over midway changes nothing of the loop",
     .names = {"a", "b"},
     .moved = {"a", "b"},
     .mirror_from = 1,
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a", "fetch b", "ask Upgrade b? [Y/n] ",
                "keys b", "build b"},
     .upgraded = {"a", "b"}},
    {.what = "ZEK_REVIEW=on: the diff from master before the question",
     .names = {"a"},
     .moved = {"a"},
     .events = {"fetch a", "show diff --git a/PKGBUILD b/PKGBUILD", "ask Upgrade a? [Y/n] ", "keys a",
                "build a"},
     .upgraded = {"a"},
     .settings = {.review = true}},
    {.what = "ZEK_REVIEW=on: accepted, its build failed: not shown again",
     .names = {"a"},
     .moved = {"a"},
     .failing_builds = {"a"},
     .events = {"fetch a", "show diff --git a/PKGBUILD b/PKGBUILD", "ask Upgrade a? [Y/n] ", "keys a",
                "build a", "fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a"},
     .result = "\"Failed to build: a\"",
     .settings = {.review = true},
     .runs = 2},
    {.what = "ZEK_MIN_AGE: younger than its days, held back",
     .names = {"a"},
     .moved = {"a"},
     .events = {"fetch a"},
     .settings = {.min_age_days = 2},
     .age_hours = 47,
     .said = "a: held back: changed 47 hours ago (ZEK_MIN_AGE=2)\n"},
    {.what = "ZEK_MIN_AGE: old enough, offered",
     .names = {"a"},
     .moved = {"a"},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a"},
     .upgraded = {"a"},
     .settings = {.min_age_days = 2},
     .age_hours = 49,
     .unsaid = "held back"},
    {.what = "ZEK_MIN_AGE: no answer for it, held back",
     .names = {"a"},
     .moved = {"a"},
     .events = {"fetch a"},
     .settings = {.min_age_days = 2},
     .said = "a: held back: its age is unknown (ZEK_MIN_AGE=2)\n"},
    {.what = "ZEK_DEVEL=on: upstream moved, a rebuild offered",
     .names = {"a"},
     .moved = {},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a"},
     .settings = {.devel = true},
     .moving = true,
     .said = "a: new upstream commits in up (aaaaaaaaaaaa -> bbbbbbbbbbbb)\n"},
    {.what = "ZEK_DEVEL off: no rebuild",
     .names = {"a"},
     .moved = {},
     .events = {"fetch a"},
     .moving = true,
     .unsaid = "upstream"},
    {.what = "the index names a new maintainer: said before the upgrade",
     .names = {"a"},
     .moved = {"a"},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a"},
     .upgraded = {"a"},
     .standing = {Standing::Kind::listed, BaseStanding{1, "mallory", std::nullopt}},
     .maintainer_recorded = "alice",
     .said = "a: maintainer changed since it was last built: alice -> mallory\n"},
    {.what = "no name answered and nothing new fetched: gone",
     .names = {"a"},
     .moved = {},
     .events = {"fetch a"},
     .standing = {Standing::Kind::gone, std::nullopt},
     .said = "a: no longer in the AUR\n"},
    {.what = "no name answered, but new commits fetched: its packages were renamed",
     .names = {"a"},
     .moved = {"a"},
     .events = {"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a"},
     .upgraded = {"a"},
     .standing = {Standing::Kind::gone, std::nullopt},
     .unsaid = "no longer"},
};

// Works on real repositories: a work folder plays the server, and the clone in the cache has it as
// its origin, so a fetch goes through git without a network.
class UpdateLoop : public test::TempDirTest {
 protected:
  // Gives what the command printed. Commits are compared as this text, so both sides of a
  // comparison should come through here.
  std::string git(const std::string& repo, const std::string& arguments) {
    return shell_output("git -C " + repo + " " + arguments);
  }

  // An upstream at `work` with one commit, cloned into the cache as `name`,
  // and a second commit upstream when `moved`; gives upstream's tip.
  std::string package(const Cache& cache, const std::string& work, const std::string& name, bool moved) {
    // The first commit has to exist before the clone is made, so that the clone starts with a
    // master of its own at pkgver=1.
    shell("git init -q -b master " + work + " && printf 'pkgver=1\\n' > " + work + "/PKGBUILD && git -C " +
          work + " add -A && git -C " + work + " commit -qm one && git clone -q " + work + " " +
          cache.clone_dir(name));
    // Made after the clone, which is why the clone lacks it until update fetches. The change from
    // pkgver 1 to 2 is the "1 -> 2" looked for in the mirror case.
    if (moved) shell("printf 'pkgver=2\\n' > " + work + "/PKGBUILD && git -C " + work + " commit -qam two");
    // Read last, so it is the second commit when `moved` and the first one otherwise.
    return git(work, "rev-parse master");
  }
};

TEST_F(UpdateLoop, Table) {
  for (const UpdateCase& c : UPDATE_CASES) {
    SCOPED_TRACE(c.what);
    // Holds both the case's cache and its work folders, so packages named "a" in different cases
    // do not share a repository.
    const std::string root = path(std::to_string(&c - UPDATE_CASES));
    const Cache cache(root + "/cache");
    // Upstream's tip for each package, kept to tell after the run whether the clone's master
    // reached it.
    std::map<std::string, std::string> tips;
    for (const std::string& name : c.names) {
      tips[name] = package(cache, root + "/work-" + name, name, c.moved.contains(name));
    }
    Strings events;
    TableAur aur(cache, events);
    aur.failing = c.failing_fetches;
    aur.mirror_from = c.mirror_from;
    aur.standing_of_all = c.standing;
    // 47 hours become 47 * 3600 = 169200 seconds before now. The clock is read here and not in the
    // table, so the age holds whenever the case runs.
    if (c.age_hours.has_value()) {
      aur.standing_of_all = {Standing::Kind::listed,
                             BaseStanding{std::time(nullptr) - *c.age_hours * 3600, "alice", std::nullopt}};
    }
    ScriptedTools tools(aur, events);
    tools.answers = c.answers;
    tools.failing_builds = c.failing_builds;
    for (const std::string& name : c.names) {
      // The recorded change time, 1, is the same as in the case's standing, so the maintainer is
      // what differs: alice in the record, mallory in the index. A note from writing the record
      // would mean the setup failed, and the assertion then ends the test.
      if (c.maintainer_recorded.has_value()) {
        ASSERT_EQ(keep_index_record(
                      name, cache.clone_dir(name), {},
                      {.last_modified = 1, .maintainer_recorded = true, .maintainer = c.maintainer_recorded}),
                  Notes{});
      }
      if (c.moving) {
        // The clone's recipe follows upstream's HEAD, last built at aaa...
        const std::string url = "https://up.invalid/" + name + "/up.git";
        // The source names no branch or commit, so it follows HEAD, as the record below says. The
        // "git+" belongs to the .SRCINFO alone: the record and the table of upstream commits are
        // keyed by the plain URL.
        write_file(cache.clone_dir(name) + "/.SRCINFO",
                   "pkgbase = " + name + "\n\tsource = git+" + url + "\n\npkgname = " + name + "\n");
        // The commit of the last build is forty a's and upstream's present one forty b's. The
        // expected message shows the first twelve digits of each, "aaaaaaaaaaaa -> bbbbbbbbbbbb".
        ASSERT_EQ(write_upstream_record(name, cache.clone_dir(name), {{std::string(40, 'a'), "HEAD", url}}),
                  Notes{});
        aur.upstream[url] = std::string(40, 'b');
      }
    }

    std::string out;
    std::string err;
    Output output;
    // The printed text is gathered over all the runs, while `output` keeps the last one, so
    // `result` is about the last run. Unlike a fresh setup, a second run finds the clones as the
    // first left them.
    for (int run = 0; run < c.runs; ++run) {
      output = captured([&] { return update(c.names, cache, c.settings, aur, tools); });
      out += output.out;
      err += output.err;
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(output.result, c.result);
    // "Checking" for each package whose turn came, in order.
    std::string checking;
    // Builds the expected output from the events themselves: "fetch a" without its first six
    // characters is "a", which gives "Checking a". With two runs the line is expected twice.
    for (const std::string& event : events) {
      if (event.starts_with("fetch ")) checking += "Checking " + event.substr(6) + "\n";
    }
    // An exact comparison, so the other messages must go to standard error.
    EXPECT_EQ(out, checking);
    if (!c.said.empty()) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    if (!c.unsaid.empty()) {
      EXPECT_EQ(err.find(c.unsaid), std::string::npos) << err;
    }
    for (const std::string& name : c.names) {
      // True when the clone's master is upstream's tip, whether it was upgraded to it or was there
      // from the beginning.
      const bool moved = git(cache.clone_dir(name), "rev-parse master") == tips[name];
      // A package upstream did not move must still be at the tip. One that moved must be there
      // exactly when the case lists it in `upgraded`, so an upgrade recorded after a failed build
      // is caught as well.
      EXPECT_EQ(moved, c.moved.contains(name) ? c.upgraded.contains(name) : true) << name;
    }
    // What changed is told before each question; the mirror's notice
    // comes before the package it brought.
    if (c.mirror_from != SIZE_MAX) {
      // The notice is printed inside the fetch of turn 1. It must come after a's version change,
      // told at turn 0, and before b's, which can be told once that fetch has returned.
      const size_t notice = output.err.find("The AUR did not answer");
      EXPECT_LT(output.err.find("a: 1 -> 2"), notice);
      EXPECT_LT(notice, output.err.find("b: 1 -> 2"));
    }
  }
}

// A failed build leaves the branch behind but the working tree checked out,
// so that the next run offers the upgrade again.
TEST_F(UpdateLoop, AFailedBuildLeavesTheUpgradeToBeOfferedAgain) {
  // One cache for both rounds below: the second round has to find the clone as the failed build
  // left it.
  const Cache cache(path("cache"));
  const std::string tip = package(cache, path("work"), "a", true);
  // The clone's master at the first commit, taken before any update has run.
  const std::string before = git(cache.clone_dir("a"), "rev-parse master");
  // The first round fails its build and the second succeeds. Both get a new AUR, new tools and a
  // new event list, so what carries over is on disk.
  for (const bool fails : {true, false}) {
    Strings events;
    TableAur aur(cache, events);
    ScriptedTools tools(aur, events);
    if (fails) tools.failing_builds = {"a"};
    const Output output = captured([&] { return update(Strings{"a"}, cache, Settings{}, aur, tools); });
    // The same list both times: had the failed round moved master, the second would find nothing
    // new and would not ask.
    EXPECT_EQ(events, (Strings{"fetch a", "ask Upgrade a? [Y/n] ", "keys a", "build a"})) << fails;
    // The new recipe is in the working tree after the failed round too, although master still
    // stands at the old commit.
    EXPECT_EQ(read_file(cache.clone_dir("a") + "/PKGBUILD"), "pkgver=2\n") << fails;
  }
  // Checked once the second round has built: master has left the first commit, and the next line
  // says that it went to upstream's tip.
  EXPECT_NE(git(cache.clone_dir("a"), "rev-parse master"), before);
  EXPECT_EQ(git(cache.clone_dir("a"), "rev-parse master"), tip);
}

}  // namespace
}  // namespace zek
