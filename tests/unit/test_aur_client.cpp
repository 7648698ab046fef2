// The AUR's decisions, over a transport of the tests' own: where each
// question goes (the AUR, its git mirror, the package index), what a
// failure means, which notices are said and how often, and what work ahead
// is left undone once the run ends early. Nothing reaches a server: clones
// are folders, update's clones real repositories opened from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "aur_client.h"
#include "clone_state.h"
#include "fixtures.h"
#include "repo.h"
#include "report.h"

namespace zek {
namespace {

using Strings = std::vector<std::string>;
using test::joined;
using test::shell;
using test::write_file;

// How the AUR's git answers for one package base.
enum class Git : std::uint8_t {
  package,  // a repository with a PKGBUILD
  empty,    // an empty repository: no such package base
  missing,  // HTTP 404: an answer
  silent,   // no connection: no answer at all
};

// The last value tells these two failures apart. true means that the server was never heard, which
// is what sends the client to the mirror; false means that it answered, and its answer stands.
GitError refused() { return GitError{-1, 12, "failed to connect to aur: Connection refused", true}; }
GitError not_found() { return GitError{-1, 34, "unexpected http status code: 404", false}; }

// The network as tables; every call is logged, in the order made.
class ScriptedTransport final : public AurTransport {
 public:
  std::map<std::string, Git> aur;        // unlisted names: Git::package
  std::map<std::string, bool> branches;  // the mirror's branches: whether each has a PKGBUILD
  // Makes fetch_branches fail as unanswered, before any branch counts as fetched.
  bool mirror_down = false;
  // A failure here answers both index_info and index_providers; a table answers only index_info,
  // since index_providers then has no provider to name.
  std::variant<PackageBases, IndexFailure> index = PackageBases{};
  std::map<std::string, BaseStanding> standing;  // what the index says of each base it is asked for
  std::map<std::string, Strings> depends;        // what the index says each name depends on
  std::map<std::string, Result<std::map<std::string, git_oid>>> servers;  // upstream listings by URL

  // Back to a new table, with nothing logged.
  void reset() {
    // The tables are plain members that the transport's calls read without a lock, so they may be
    // changed only while no client has work under way. The log is locked because calls come from
    // several threads.
    aur.clear();
    branches.clear();
    mirror_down = false;
    index = PackageBases{};
    standing.clear();
    depends.clear();
    servers.clear();
    const std::lock_guard lock(mutex_);
    calls_.clear();
    fetched_.clear();
    refusals_ = 0;
    most_refusals_ = 0;
  }

  // Hands out a copy made under the lock, so a test can compare the log while work ahead may still
  // be adding to it.
  Strings calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls starting with `prefix`, in order.
  Strings calls(std::string_view prefix) const {
    Strings matching;
    // Works on the copy from calls(), which has released the lock by then. The match is at the
    // start only: "fetch" finds "fetch a" but not "mirror fetch a", and "mirror" finds everything
    // asked of the mirror.
    for (const std::string& call : calls()) {
      if (call.starts_with(prefix)) matching.push_back(call);
    }
    return matching;
  }
  // The refusals still standing: each refuse_transfers(true) adds one and each false takes one
  // off, so 0 means that all were taken back.
  int refusals() const { return refusals_; }
  // The highest that count has been since reset(). It shows that a refusal happened even after it
  // was taken back.
  int most_refusals() const { return most_refusals_; }

  Result<> clone_package(const std::string& name, const std::string& dir) override {
    // Logged before the answer is chosen, so a call that fails is in the log too.
    log("clone " + name);
    switch (answer(name)) {
      case Git::package:
        std::filesystem::create_directories(dir);
        write_file(dir + "/PKGBUILD", "pkgver=1\n");
        return {};
      // An empty repository clones with success, as git does it, and leaves a folder without a
      // PKGBUILD. The client has to look for that file itself: success alone does not mean that
      // there is a package.
      case Git::empty: std::filesystem::create_directories(dir); return {};
      case Git::missing: return not_found();
      case Git::silent: return refused();
    }
    return {};
  }
  Result<Repository> fetch_clone(const std::string& clone) override {
    // The last part of the clone's path is the package base, so the same table entry decides how a
    // clone and a fetch are answered.
    const std::string name = std::filesystem::path(clone).filename().string();
    log("fetch " + name);
    switch (answer(name)) {
      case Git::package:
      // Opens the real repository on disk and brings nothing into it, FETCH_HEAD included. A test
      // that fetches must therefore have made the clone first, with cached_clone or fetched_clone.
      case Git::empty: return open_clone(clone);
      case Git::missing: return not_found();
      case Git::silent: return refused();
    }
    return not_found();
  }
  Result<> fetch_branches(std::span<const std::string> names) override {
    // One entry for the whole request, names joined in the order given: "mirror fetch a,b" is one
    // connection for two branches, while two entries would be two connections.
    log("mirror fetch " + joined(names));
    if (mirror_down) return GitError{-1, 12, "failed to connect to mirror: Connection refused", true};
    for (const std::string& name : names) {
      // A branch the mirror does not have is passed over and the fetch still succeeds. The client
      // learns of it only from branch_tip, which then has nothing to give.
      if (branches.contains(name)) fetched_.insert(name);
    }
    return {};
  }
  std::optional<git_oid> branch_tip(const std::string& name) const override {
    if (!fetched_.contains(name)) return std::nullopt;
    // Whether there is a tip is all that is scripted; which commit it is plays no part in these
    // tests.
    return git_oid{};
  }
  bool branch_has_pkgbuild(const std::string& name) const override {
    // The order matters: only names found in `branches` enter fetched_, so at() cannot throw once
    // the first test has passed, as long as the table has not been changed since the fetch.
    return fetched_.contains(name) && branches.at(name);
  }
  Result<> deliver_branch(const std::string& name, const std::string&) override {
    // The clone is left as it was. The log entry is the only trace of a delivery, so tests check
    // that rather than FETCH_HEAD.
    log("mirror deliver " + name);
    return {};
  }
  Result<> clone_branch(const std::string& name, const std::string& dir, const std::string&) override {
    log("mirror clone " + name);
    std::filesystem::create_directories(dir);
    // A branch listed as false gives a folder without a PKGBUILD, the same shape as an empty
    // repository of the AUR. at() throws for a name that is not in the table.
    if (branches.at(name)) write_file(dir + "/PKGBUILD", "pkgver=1\n");
    return {};
  }
  // The index answers for the names asked.
  std::variant<InfoAnswer, IndexFailure> index_info(std::span<const std::string> names) override {
    log("index " + joined(names));
    // The failure comes after the log entry, so an index that is down still shows which names it
    // was asked for.
    if (const auto* failure = std::get_if<IndexFailure>(&index)) return *failure;
    InfoAnswer answer;
    const auto& bases = std::get<PackageBases>(index);
    for (const std::string& name : names) {
      // A name the index does not know is left out of the answer, without an error. The three
      // tables are looked up apart from each other, so a name can have a base and yet no standing,
      // or no dependencies.
      if (const auto found = bases.find(name); found != bases.end()) answer.bases.insert(*found);
      if (const auto found = standing.find(name); found != standing.end()) answer.standing.insert(*found);
      if (const auto found = depends.find(name); found != depends.end()) answer.depends.insert(*found);
    }
    return answer;
  }
  std::variant<std::vector<std::string>, IndexFailure> index_providers(const std::string& name) override {
    log("providers " + name);
    if (const auto* failure = std::get_if<IndexFailure>(&index)) return *failure;
    return Strings{};
  }
  Result<std::map<std::string, git_oid>> list_refs(const std::string& url) override {
    log("list " + url);
    const auto found = servers.find(url);
    // A server that is not in the table behaves as one that cannot be reached, with the same
    // unanswered failure as a silent AUR.
    if (found == servers.end()) return refused();
    return found->second;
  }
  void refuse_transfers(bool refuse) override {
    // The atomic += gives the new value in one step, so two callers at once cannot both see the
    // same count.
    const int now = refusals_ += refuse ? 1 : -1;
    int most = most_refusals_;
    // Raises the recorded peak without a lock. When another thread got in first, the failed
    // exchange loads its value into `most` and the comparison is made again. With a peak of 1, a
    // count of 2 is stored; falling back to 1 afterwards changes nothing.
    while (now > most && !most_refusals_.compare_exchange_weak(most, now)) {
    }
  }

 private:
  Git answer(const std::string& name) const {
    const auto found = aur.find(name);
    return found == aur.end() ? Git::package : found->second;
  }
  void log(std::string call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  // mutable because calls() is const and still has to lock.
  mutable std::mutex mutex_;
  Strings calls_;
  // The branches brought so far. It is read and written without the lock, since the transport's
  // mirror calls come from one thread.
  std::set<std::string> fetched_;
  std::atomic<int> refusals_ = 0;
  std::atomic<int> most_refusals_ = 0;
};

// The text in brackets is the message of refused(), so the two have to change together. These
// notices must also stay above the tables of cases: objects of one source file are initialised in
// the order they are defined, and the rows copy these strings.
const std::string MIRROR_NOTICE =
    "The AUR did not answer (failed to connect to aur: Connection refused); using its git mirror, which also "
    "keeps packages the AUR has deleted\n";
const std::string INDEX_NOTICE_404 =
    "The AUR package index did not answer (HTTP status 404); names are looked up as package bases only\n";
// The bracketed part is the first text of the IndexFailure, so this notice fits only tests whose
// index fails with "HTTP status 503".
const std::string INDEX_NOTICE =
    "The AUR package index did not answer (HTTP status 503); names are looked up as package bases only\n";

// What a step answered, and what it said on standard error meanwhile.
template <class Step>
auto said(Step step) {
  // GoogleTest allows one capture of standard error at a time, so calls of said() cannot be
  // nested. The capture covers the whole process, and what other threads write meanwhile is in it
  // as well.
  testing::internal::CaptureStderr();
  auto result = step();
  struct Said {
    decltype(step()) result;
    // Everything written, line feeds included, so an empty string means that nothing was said.
    std::string err;
  };
  return Said{std::move(result), testing::internal::GetCapturedStderr()};
}

// What the network answers, for one row of a table.
struct Network {
  // Every member has a default, so a row names only what differs from a network where the AUR has
  // each package and the index answers but knows no name.
  std::map<std::string, Git> aur = {};        // unlisted names: Git::package
  std::map<std::string, bool> branches = {};  // the mirror's branches: whether each has a PKGBUILD
  bool mirror_down = false;
  std::variant<PackageBases, IndexFailure> index = PackageBases{};
  std::map<std::string, BaseStanding> standing = {};
};

class AurDecisions : public test::TempDirTest {
 protected:
  void SetUp() override {
    // The base class comes first: path() is built on the folder that it makes, and the cache's
    // folder goes inside it.
    TempDirTest::SetUp();
    std::filesystem::create_directories(path("cache"));
    cache_.emplace(path("cache"));
  }
  // Temporary folders are put in the cache, and so within the test's own folder. LookupTable
  // relies on this when it checks that a lookup leaves the cache empty. Following upstream is off
  // unless a test turns it on.
  AurClient client(bool mirror = true, bool follow_upstream = false) {
    return AurClient(
        *cache_, transport,
        {.temp_folders = TempFolders::in_cache, .mirror = mirror, .follow_upstream = follow_upstream}, {});
  }
  // The transport set to `network`, nothing logged yet, and a client over it.
  AurClient client_over(const Network& network, bool mirror = true) {
    // Clears the log and also the tables that Network has no member for, `depends` and `servers`,
    // so nothing set for an earlier row reaches this one.
    transport.reset();
    transport.aur = network.aur;
    transport.branches = network.branches;
    transport.mirror_down = network.mirror_down;
    transport.index = network.index;
    transport.standing = network.standing;
    return client(mirror);
  }
  // A clone in the cache, as an earlier install left it.
  void cached_clone(const std::string& name) { shell("git init -q " + clone_dir(name)); }
  std::string clone_dir(const std::string& name) const { return cache_->clone_dir(name); }

  // A member of the fixture, so it outlives the clients that the tests make as locals, whose work
  // ahead may still be calling it when they are destroyed.
  ScriptedTransport transport;
  std::optional<Cache> cache_;  // in the test's folder, made at SetUp
};

// ---- install: a clone in the cache -----------------------------------------------

struct CloneCase {
  // Shown by SCOPED_TRACE with each failed check, which is how a failure tells its row.
  const char* what;
  Network network;
  bool mirror = true;
  std::string result;  // "yes", "no" or the error
  // The whole log in order, so a row also fails on a call too many or on the right calls in the
  // wrong order.
  Strings calls;
  std::string err = "";
};

// Only silence leads to the mirror; an empty repository and a 404 end the matter even though the
// mirror has a branch. The notice says that the mirror is in use, so it is expected only where the
// mirror could be fetched from: the row with the mirror down has none.
const CloneCase CLONE_CASES[] = {
    {.what = "the AUR has it", .network = {}, .result = "yes", .calls = {"clone a"}},
    {.what = "an empty repository is no package, and no reason for the mirror",
     .network = {.aur = {{"a", Git::empty}}, .branches = {{"a", true}}},
     .result = "no",
     .calls = {"clone a"}},
    {.what = "a 404 is an answer: the AUR's failure stands",
     .network = {.aur = {{"a", Git::missing}}, .branches = {{"a", true}}},
     .result = "Failed to download target: a",
     .calls = {"clone a"}},
    {.what = "silent: the mirror's branch, said once",
     .network = {.aur = {{"a", Git::silent}}, .branches = {{"a", true}}},
     .result = "yes",
     .calls = {"clone a", "mirror fetch a", "mirror clone a"},
     .err = MIRROR_NOTICE},
    {.what = "silent, and the mirror has no branch: not found",
     .network = {.aur = {{"a", Git::silent}}},
     .result = "no",
     .calls = {"clone a", "mirror fetch a"},
     .err = MIRROR_NOTICE},
    {.what = "silent, and the mirror fails too: the AUR's failure",
     .network = {.aur = {{"a", Git::silent}}, .branches = {{"a", true}}, .mirror_down = true},
     .result = "Failed to download target: a",
     .calls = {"clone a", "mirror fetch a"}},
    {.what = "silent with the mirror off: the AUR's failure",
     .network = {.aur = {{"a", Git::silent}}, .branches = {{"a", true}}},
     .mirror = false,
     .result = "Failed to download target: a",
     .calls = {"clone a"}},
};

TEST_F(AurDecisions, CloneTable) {
  for (const CloneCase& c : CLONE_CASES) {
    SCOPED_TRACE(c.what);
    // A clone left by the row before would be taken as it stands, and the transport would not be
    // called at all.
    std::filesystem::remove_all(clone_dir("a"));
    // A new client for each row, since a client remembers that the AUR was silent and which
    // notices it has said.
    AurClient aur = client_over(c.network, c.mirror);
    const auto cloned = said([&] { return aur.clone("a"); });
    // Turns the three possible outcomes into one word or the error's reason, so that a row can
    // hold any of them as a string.
    EXPECT_EQ(cloned.result ? (*cloned.result ? "yes" : "no") : reason_of(cloned.result.error()), c.result);
    EXPECT_EQ(transport.calls(), c.calls);
    EXPECT_EQ(cloned.err, c.err);
    // A clone enters the cache whole, and only as a package.
    EXPECT_EQ(has_pkgbuild(clone_dir("a")), c.result == "yes");
    EXPECT_EQ(path_exists(clone_dir("a")), c.result == "yes");
  }
}

TEST_F(AurDecisions, OnceSilentTheRunGoesToTheMirrorAndFetchesItsBranchesTogether) {
  transport.aur = {{"a", Git::silent}, {"b", Git::silent}, {"c", Git::silent}};
  transport.branches = {{"a", true}, {"b", true}, {"c", true}};
  AurClient aur = client();
  const Strings names = {"a", "b"};
  // Only a and b are announced; c is left out on purpose, to show what a later name costs. The
  // checks cover the mirror's calls and those for c, not how many clones from the AUR the work
  // ahead began for a and b.
  aur.clone_ahead(names);
  const auto a = said([&] { return aur.clone("a"); });
  const auto b = said([&] { return aur.clone("b"); });
  const auto c = said([&] { return aur.clone("c"); });
  ASSERT_TRUE(a.result) << render(a.result.error());
  ASSERT_TRUE(b.result) << render(b.result.error());
  ASSERT_TRUE(c.result) << render(c.result.error());
  EXPECT_TRUE(*a.result && *b.result && *c.result);
  // The names known ahead come in one fetch; a later one needs its own.
  EXPECT_EQ(transport.calls("mirror"), (Strings{"mirror fetch a,b", "mirror clone a", "mirror clone b",
                                                "mirror fetch c", "mirror clone c"}));
  // c came after the silence: the AUR was not tried again.
  EXPECT_EQ(transport.calls("clone c"), Strings{});
  // The three outputs are joined because the notice belongs to the run and not to a package: it
  // must appear once in all of them together.
  EXPECT_EQ(a.err + b.err + c.err, MIRROR_NOTICE);
}

TEST_F(AurDecisions, AClonedPackageIsKeptAsItStands) {
  // This clone is a bare `git init` without a PKGBUILD, and clone() still answers yes. What stands
  // in the cache is neither judged again nor asked about.
  cached_clone("a");
  AurClient aur = client();
  const auto cloned = said([&] { return aur.clone("a"); });
  ASSERT_TRUE(cloned.result);
  EXPECT_TRUE(*cloned.result);
  EXPECT_EQ(transport.calls(), Strings{});
}

// ---- the package index ------------------------------------------------------------

TEST_F(AurDecisions, TheIndexNamesTheBaseAndItsFailureIsSaidOnce) {
  transport.index = PackageBases{{"python-foo", "foo"}, {"foo", "foo"}};
  {
    // In a block of its own, so that this client is gone before the transport is reset for the
    // next.
    AurClient aur = client();
    EXPECT_EQ(aur.base_building("python-foo"), "foo");
    EXPECT_EQ(aur.base_building("foo"), std::nullopt);  // itself: nothing to say
    // python-foo was answered by the first question, so only bar goes out, as the third request.
    // The index does not know bar, which leaves it out of the answer without making the answer a
    // failure.
    EXPECT_EQ(aur.bases({"python-foo", "bar"}), (PackageBases{{"python-foo", "foo"}}));
    EXPECT_EQ(transport.calls(), (Strings{"index python-foo", "index foo", "index bar"}));
  }
  transport.reset();
  transport.index = IndexFailure{"HTTP status 503"};
  AurClient aur = client();
  // Three different questions about three different names, so each makes its own request: an index
  // that answered with an error is still asked about new names. Only the notice is held back after
  // the first time.
  const auto first = said([&] { return aur.base_building("x"); });
  const auto second = said([&] { return aur.bases({"y"}); });
  const auto third = said([&] { return aur.providers("z"); });
  EXPECT_EQ(first.result, std::nullopt);
  EXPECT_EQ(second.result, std::nullopt);
  EXPECT_EQ(third.result, std::nullopt);
  EXPECT_EQ(first.err, INDEX_NOTICE);
  EXPECT_EQ(second.err + third.err, "");
  EXPECT_EQ(transport.calls(), (Strings{"index x", "index y", "providers z"}));
}

TEST_F(AurDecisions, InstallAsksTheIndexForEachNameOnceAndALevelTogether) {
  transport.index = PackageBases{{"app", "app"}, {"python-foo", "foo"}, {"lib", "lib"}};
  transport.depends = {{"app", {"lib>=2", "make-tool"}}, {"lib", {}}};
  AurClient aur = client();
  // ghost is unknown to the index. That is remembered like any other answer, which is why the
  // later question about it makes no request.
  const std::optional<InfoAnswer> first = aur.packages({"app", "python-foo", "ghost"});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->bases, (PackageBases{{"app", "app"}, {"python-foo", "foo"}}));
  // Dependencies come back as the index wrote them, version condition included: "lib>=2" is not
  // cut down to "lib".
  EXPECT_EQ(first->depends, (std::map<std::string, Strings>{{"app", {"lib>=2", "make-tool"}}}));
  // Names asked before are answered without a request, by every question.
  ASSERT_TRUE(aur.packages({"app", "lib"}).has_value());
  EXPECT_EQ(aur.base_building("python-foo"), "foo");
  EXPECT_EQ(aur.base_building("ghost"), std::nullopt);
  EXPECT_EQ(aur.bases({"lib", "app"}), (PackageBases{{"app", "app"}, {"lib", "lib"}}));
  // The second level was app and lib, but app had been answered in the first, so only lib is
  // asked. The base questions after it add nothing.
  EXPECT_EQ(transport.calls(), (Strings{"index app,python-foo,ghost", "index lib"}));
  // A level too large for one request: as few requests as the limits allow.
  Strings many;
  // None of these names is in the index's table. They fill up requests like known ones, and an
  // answer that knows none of them is still an answer.
  for (int i = 0; i < 200; ++i) many.push_back("p" + std::to_string(i));
  ASSERT_TRUE(aur.packages(many).has_value());
  EXPECT_EQ(transport.calls("index").size(), 2u + 2u);  // the two before, then 150 names and 50
}

TEST_F(AurDecisions, InstallKeepsAFailureOfTheIndexForTheNamesItAsked) {
  transport.index = IndexFailure{"HTTP status 503"};
  AurClient aur = client();
  // Both names go out in one request, so its failure counts for b on its own as well, which the
  // next question relies on.
  const auto failed = said([&] { return aur.packages({"a", "b"}); });
  EXPECT_EQ(failed.result, std::nullopt);
  EXPECT_EQ(failed.err, INDEX_NOTICE);
  // The same names again: the same failure, no request; a new name is asked.
  EXPECT_EQ(said([&] { return aur.bases({"b"}); }).result, std::nullopt);
  // c was in no earlier request, so it is asked. The failure is a status the server sent and not
  // silence; after silence the index would be left alone altogether.
  EXPECT_EQ(said([&] { return aur.packages({"c"}); }).result, std::nullopt);
  EXPECT_EQ(transport.calls(), (Strings{"index a,b", "index c"}));
}

TEST_F(AurDecisions, NamesAskedAheadCountOnlyOnceInstallAsksForThem) {
  transport.index = PackageBases{{"lib", "lib"}, {"python-foo", "foo"}};
  AurClient aur = client();
  // sh is not in the index's table. It stands for a name that is asked ahead and turns out to be
  // unknown.
  aur.packages_ahead({"lib", "python-foo", "sh"});
  aur.packages_ahead({"lib"});  // asked ahead already: no request
  EXPECT_EQ(transport.calls(), (Strings{"index lib,python-foo,sh"}));
  // A level of some of them is answered from that round; the rest of it
  // is not asked again either.
  const auto level = said([&] { return aur.packages({"python-foo"}); });
  ASSERT_TRUE(level.result.has_value());
  // The round ahead brought lib too, but an answer holds only the names of its own question.
  EXPECT_EQ(level.result->bases, (PackageBases{{"python-foo", "foo"}}));
  // sh is missing from the result because the index does not know it. This too is known from the
  // round ahead and needs no second request.
  EXPECT_EQ(aur.bases({"lib", "sh"}), (PackageBases{{"lib", "lib"}}));
  EXPECT_EQ(transport.calls(), (Strings{"index lib,python-foo,sh"}));
  // A name answered before is not asked ahead.
  aur.packages_ahead({"python-foo", "new"});
  // python-foo is dropped from the list before the request is made, and new goes out alone.
  EXPECT_EQ(transport.calls(), (Strings{"index lib,python-foo,sh", "index new"}));
}

TEST_F(AurDecisions, AFailureAheadIsSaidOnlyWhenItsNamesAreAskedFor) {
  transport.index = IndexFailure{"HTTP status 503"};
  {
    // Never asked for: no notice, and the next names are asked anew.
    AurClient aur = client();
    // packages_ahead returns nothing, while said() has to store a result, hence the 0.
    const auto ahead = said([&] {
      aur.packages_ahead({"repo-lib"});
      return 0;
    });
    // A name the round ahead did not cover. It gets its own request, and the failure of that one
    // is what gives the notice.
    const auto asked = said([&] { return aur.packages({"other"}); });
    EXPECT_EQ(ahead.err, "");
    EXPECT_EQ(asked.result, std::nullopt);
    EXPECT_EQ(asked.err, INDEX_NOTICE);
    EXPECT_EQ(transport.calls(), (Strings{"index repo-lib", "index other"}));
  }
  transport.reset();
  transport.index = IndexFailure{"HTTP status 503"};
  AurClient aur = client();
  aur.packages_ahead({"a", "b"});
  // b alone is asked for, and the failure of the request ahead for a and b comes to light now: the
  // notice is said without a second request.
  const auto asked = said([&] { return aur.packages({"b"}); });
  EXPECT_EQ(asked.result, std::nullopt);
  EXPECT_EQ(asked.err, INDEX_NOTICE);
  EXPECT_EQ(transport.calls(), (Strings{"index a,b"}));
  // A silent AUR found only ahead sends nothing to the mirror.
  transport.reset();
  AurClient quiet =
      client_over({.branches = {{"a", true}},
                   .index = IndexFailure{"Couldn't connect", GitError{-1, 12, "Connection refused", true}}});
  // This index was never heard, which would count as the AUR's silence had packages() asked for
  // the name. Found only ahead, it leaves the AUR's git to be tried first, and that answers here.
  quiet.packages_ahead({"a"});
  const auto cloned = said([&] { return quiet.clone("a"); });
  ASSERT_TRUE(cloned.result) << render(cloned.result.error());
  EXPECT_EQ(transport.calls(), (Strings{"index a", "clone a"}));
  EXPECT_EQ(cloned.err, "");
}

struct SilentIndexCase {
  // Both rows share one index failure and one set of branches; only the state of the mirror
  // differs.
  const char* what;
  bool mirror_down;
  Strings calls;
  std::string err;
};

TEST_F(AurDecisions, AnIndexNeverHeardIsTheAursSilenceForInstall) {
  // The failure carries two texts, and each notice uses its own: the mirror's quotes the GitError
  // ("Connection refused"), the index's quotes the failure's first text ("Couldn't connect"). In
  // the second row the AUR's git answers after all, since "a" is not in its table.
  const SilentIndexCase cases[] = {
      {.what = "the mirror at once, with its notice",
       .mirror_down = false,
       .calls = {"index a", "mirror fetch a", "mirror clone a"},
       .err = "The AUR did not answer (Connection refused); using its git mirror, which also keeps packages "
              "the AUR has deleted\n"},
      {.what = "the mirror down too: the AUR's git tried, then the index's notice",
       .mirror_down = true,
       .calls = {"index a", "mirror fetch a", "clone a"},
       .err = "The AUR package index did not answer (Couldn't connect); names are looked up as package bases "
              "only\n"},
  };
  for (const SilentIndexCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The row before has put a clone there, which would be kept without any call.
    std::filesystem::remove_all(clone_dir("a"));
    AurClient aur = client_over(
        {.branches = {{"a", true}},
         .mirror_down = c.mirror_down,
         .index = IndexFailure{"Couldn't connect", GitError{-1, 12, "Connection refused", true}}});
    const auto asked = said([&] { return aur.packages({"a"}); });
    // There is no answer from the index in either row; whether the mirror can help shows only at
    // the clone.
    EXPECT_EQ(asked.result, std::nullopt);
    const auto cloned = said([&] { return aur.clone("a"); });
    ASSERT_TRUE(cloned.result) << render(cloned.result.error());
    EXPECT_TRUE(*cloned.result);
    EXPECT_EQ(transport.calls(), c.calls);
    // The outputs of both steps are joined, so a row fixes what is said and in what order, but not
    // which of the two steps says it.
    EXPECT_EQ(asked.err + cloned.err, c.err);
  }
}

TEST_F(AurDecisions, TheBasesTheIndexNamesComeTogetherFromTheMirror) {
  AurClient aur = client_over({.aur = {{"foo", Git::silent}, {"bar", Git::silent}},
                               .branches = {{"foo", true}, {"bar", true}},
                               .index = PackageBases{{"python-foo", "foo"}, {"bar-x", "bar"}}});
  // There is no clone_ahead in this test. The answer to this question is the only place from which
  // the client can know that foo and bar belong together.
  ASSERT_TRUE(aur.bases({"python-foo", "bar-x"}).has_value());
  // The AUR's git falls silent at the first clone: one fetch from the
  // mirror brings every base the answer named.
  for (const char* base : {"foo", "bar"}) {
    const auto cloned = said([&] { return aur.clone(base); });
    ASSERT_TRUE(cloned.result) << render(cloned.result.error());
    EXPECT_TRUE(*cloned.result);
  }
  const Strings fetches = transport.calls("mirror fetch");
  // An ASSERT, because the next line reads the first entry.
  ASSERT_EQ(fetches.size(), 1u) << joined(fetches);
  // Looks only for bar, the base whose turn had not come when the fetch was made. The order of
  // names within the request is left open.
  EXPECT_NE(fetches[0].find("bar"), std::string::npos);
}

TEST_F(AurDecisions, WhileTheAurIsSilentItsIndexIsNotAsked) {
  transport.aur = {{"a", Git::silent}};
  transport.branches = {{"a", true}};
  transport.index = IndexFailure{"HTTP status 503"};
  AurClient aur = client();
  // This has to come first: it is the clone that finds the AUR silent, and the questions below
  // depend on that being known.
  const auto cloned = said([&] { return aur.clone("a"); });
  ASSERT_TRUE(cloned.result) << render(cloned.result.error());
  EXPECT_TRUE(*cloned.result);
  // No answer, just as from an index that failed, but without a request. The caller cannot tell
  // the two apart and needs no case for it.
  EXPECT_EQ(aur.base_building("python-a"), std::nullopt);
  EXPECT_EQ(aur.bases({"python-a"}), std::nullopt);
  EXPECT_EQ(aur.providers("liba"), std::nullopt);
  EXPECT_EQ(transport.calls("index"), Strings{});
  // Requests for providers are logged under a word of their own, which the check for "index" does
  // not cover.
  EXPECT_EQ(transport.calls("providers"), Strings{});
}

TEST_F(AurDecisions, NoticesComeOnceEachInTheOrderMet) {
  transport.index = IndexFailure{"HTTP status 503"};
  transport.aur = {{"a", Git::silent}, {"b", Git::silent}};
  transport.branches = {{"a", true}, {"b", true}};
  AurClient aur = client();
  std::string err;
  err += said([&] { return aur.base_building("x"); }).err;
  err += said([&] { return aur.clone("a"); }).err;
  err += said([&] { return aur.clone("b"); }).err;
  // By now the AUR is known to be silent, so the index is not asked at all and there is nothing
  // new to say. After x and a, neither b nor y adds a line.
  err += said([&] { return aur.base_building("y"); }).err;
  EXPECT_EQ(err, INDEX_NOTICE + MIRROR_NOTICE);
}

// ---- update: fetching the clones -------------------------------------------------

struct FetchCase {
  // As for the clones, a row holds the whole log and the whole text said.
  const char* what;
  Network network;
  std::string result;  // "fetched" or the error
  Strings calls;
  std::string err = "";
};

// Each log begins with the index, asked before any fetch. A failure that carries a GitError marked
// unanswered counts as silence even where its text names a status, and then the mirror comes
// before the AUR's git. When both fail, the error returned is that of the AUR's git, and the
// index's notice is left out.
const FetchCase FETCH_CASES[] = {
    {.what = "the AUR answers", .network = {}, .result = "fetched", .calls = {"index a", "fetch a"}},
    {.what = "a 404 stands, the mirror untried",
     .network = {.aur = {{"a", Git::missing}}, .branches = {{"a", true}}},
     .result = "unexpected http status code: 404",
     .calls = {"index a", "fetch a"}},
    {.what = "silent: the mirror's branch delivered",
     .network = {.aur = {{"a", Git::silent}}, .branches = {{"a", true}}},
     .result = "fetched",
     .calls = {"index a", "fetch a", "mirror fetch a", "mirror deliver a"},
     .err = MIRROR_NOTICE},
    {.what = "silent, the mirror without the branch: the AUR's failure",
     .network = {.aur = {{"a", Git::silent}}},
     .result = "failed to connect to aur: Connection refused",
     .calls = {"index a", "fetch a", "mirror fetch a"},
     .err = MIRROR_NOTICE},
    {.what = "silent, the mirror down: the AUR's failure",
     .network = {.aur = {{"a", Git::silent}}, .branches = {{"a", true}}, .mirror_down = true},
     .result = "failed to connect to aur: Connection refused",
     .calls = {"index a", "fetch a", "mirror fetch a"}},
    {.what = "only the index silent, the mirror down: the AUR's git after all, and the index's notice",
     .network = {.branches = {{"a", true}},
                 .mirror_down = true,
                 .index = IndexFailure{"HTTP status 503",
                                       GitError{-1, 12, "unexpected http status code: 503", true}}},
     .result = "fetched",
     .calls = {"index a", "mirror fetch a", "fetch a"},
     .err = INDEX_NOTICE},
    {.what = "only the index silent, the mirror down, the AUR's git failing too: its failure alone",
     .network = {.aur = {{"a", Git::silent}},
                 .branches = {{"a", true}},
                 .mirror_down = true,
                 .index = IndexFailure{"HTTP status 503",
                                       GitError{-1, 12, "unexpected http status code: 503", true}}},
     .result = "failed to connect to aur: Connection refused",
     .calls = {"index a", "mirror fetch a", "fetch a"}},
};

TEST_F(AurDecisions, FetchTable) {
  // One clone serves every row. It has no origin and no FETCH_HEAD, and the scripted fetch writes
  // none, so no row can find it unchanged and skip the fetch.
  cached_clone("a");
  for (const FetchCase& c : FETCH_CASES) {
    SCOPED_TRACE(c.what);
    AurClient aur = client_over(c.network);
    const Strings names = {"a"};
    aur.fetch_ahead(names);
    // The argument is the position in the list given to fetch_ahead, not a name. Only this step is
    // captured, so a notice must be said when the package's turn comes and not while work runs
    // ahead.
    const auto fetched = said([&] { return aur.fetched(0); });
    const std::string result = fetched.result ? "fetched" : reason_of(fetched.result.error());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(transport.calls(), c.calls);
    EXPECT_EQ(fetched.err, c.err);
  }
}

TEST_F(AurDecisions, TheMirrorBringsTheRestOfTheListInOneFetch) {
  for (const char* name : {"a", "b", "c"}) cached_clone(name);
  transport.aur = {{"a", Git::silent}, {"b", Git::silent}, {"c", Git::silent}};
  transport.branches = {{"a", true}, {"b", true}, {"c", true}};
  AurClient aur = client();
  const Strings names = {"a", "b", "c"};
  aur.fetch_ahead(names);
  std::string err;
  // The turns are taken in the order of the list, as update() takes them. The first one to meet
  // the silence brings the branches of all three, and the others only have theirs delivered.
  for (size_t turn = 0; turn < names.size(); ++turn) {
    auto fetched = said([&] { return aur.fetched(turn); });
    ASSERT_TRUE(fetched.result) << names[turn] << ": " << render(fetched.result.error());
    err += fetched.err;
  }
  // However many fetches from the AUR the work ahead had started by then.
  EXPECT_EQ(transport.calls("mirror"),
            (Strings{"mirror fetch a,b,c", "mirror deliver a", "mirror deliver b", "mirror deliver c"}));
  EXPECT_EQ(err, MIRROR_NOTICE);
}

TEST_F(AurDecisions, RefusedAndRepeatedNamesAreFetchedOnce) {
  cached_clone("a");
  AurClient aur = client();
  // The name in the middle is no package name. It must reach neither the index nor the AUR's git.
  // update() ends the run at such a name before asking for its clone, so turn 1 is not asked for
  // here.
  const Strings names = {"a", "../x", "a"};
  aur.fetch_ahead(names);
  ASSERT_TRUE(aur.fetched(0));
  ASSERT_TRUE(aur.fetched(2));  // opened, not fetched again
  // One entry of each kind for a list of three: the repeated a shares the first one's request and
  // fetch.
  EXPECT_EQ(transport.calls(), (Strings{"index a", "fetch a"}));
}

TEST_F(AurDecisions, WorkAheadIsCutWhenTheRunEndsAtAnError) {
  Strings names;
  // The list has to be longer than the bound checked below, or fetching all of it would pass as
  // well.
  for (int i = 0; i < 60; ++i) {
    names.push_back("p" + std::to_string(i));
    cached_clone(names.back());
  }
  // A 404 is an answer, so the mirror is not tried and the first turn ends with an error, as it
  // would end update().
  transport.aur = {{"p0", Git::missing}};
  {
    // The block ends the client's life right after the failed turn, while work ahead may still be
    // under way. The checks after it look at what that left behind.
    AurClient aur = client();
    aur.fetch_ahead(names);
    EXPECT_FALSE(aur.fetched(0));  // the run ends here
  }
  // Only the window ahead of the first turn was ever fetched, and the
  // refusal that cut it was taken back once the pool had gone.
  EXPECT_LE(transport.calls("fetch").size(), 1 + WorkAhead<int>::WINDOW_PER_JOB * FETCH_JOBS);
  // The standing count is back at 0 by now, so only the recorded peak can show that transfers were
  // refused at all. It is a lower bound because refusals of several callers add up.
  EXPECT_GE(transport.most_refusals(), 1);
  EXPECT_EQ(transport.refusals(), 0);
}

// ---- update: the package index first ------------------------------------------------

// A clone as the AUR's last fetch left it: origin the AUR's address for its
// name (or `origin`), FETCH_HEAD written, and the record of that fetch.
void fetched_clone(const std::string& dir, const std::string& name, std::optional<std::int64_t> recorded,
                   const std::string& origin = "") {
  // The origin is quoted for the shell. It is set because a fetch may be skipped only for a clone
  // whose origin is the AUR's address for the name.
  shell("git init -q " + dir + " && git -C " + dir + " remote add origin '" +
        (origin.empty() ? package_url(name) : origin) + "'");
  // Written by hand in git's own form, since no fetch ever ran. The tests that use it stop at
  // fetched() and do not analyse what it points at.
  write_file(dir + "/.git/FETCH_HEAD",
             "0000000000000000000000000000000000000000\t\tbranch 'master' of aur\n");
  if (recorded.has_value()) {
    // An ASSERT can stand here because the function returns void; when it fails, it leaves this
    // function and not the test. Empty Notes mean that the record was written without complaint.
    ASSERT_EQ(keep_index_record(
                  name, dir, {},
                  {.last_modified = recorded, .maintainer_recorded = false, .maintainer = std::nullopt}),
              Notes{});
  }
}

struct SkipCase {
  const char* what;
  // Unset means that no record is written at all.
  std::optional<std::int64_t> recorded;  // the record's LastModified
  bool fetch_head = true;
  std::string origin = "";  // "": the AUR's address for the name
  bool index_answers = true;
  // Without a default, unlike the members above it: it is what the row is about, and each row
  // states it.
  bool fetched;
};

// The index gives 100 as the time of the last change wherever it answers. A record of 100 is then
// up to date and the fetch is skipped; 99 is older and leads to one. The rows after these two each
// take away one thing a skip needs: the record, FETCH_HEAD, the AUR's origin, the index's answer.
const SkipCase SKIP_CASES[] = {
    {.what = "unchanged since the last fetch: not fetched", .recorded = 100, .fetched = false},
    {.what = "changed since", .recorded = 99, .fetched = true},
    {.what = "no record yet (the first run)", .recorded = std::nullopt, .fetched = true},
    {.what = "no FETCH_HEAD to analyse", .recorded = 100, .fetch_head = false, .fetched = true},
    {.what = "an origin that is not the AUR's",
     .recorded = 100,
     .origin = "https://elsewhere.invalid/a.git",
     .fetched = true},
    {.what = "the index down", .recorded = 100, .index_answers = false, .fetched = true},
};

TEST_F(AurDecisions, AFetchIsSkippedOnlyWhenTheIndexSaysNothingChanged) {
  for (const SkipCase& c : SKIP_CASES) {
    SCOPED_TRACE(c.what);
    // fetched_clone adds the remote anew, which git refuses when the repository already has an
    // origin.
    std::filesystem::remove_all(clone_dir("a"));
    fetched_clone(clone_dir("a"), "a", c.recorded, c.origin);
    if (!c.fetch_head) std::filesystem::remove(clone_dir("a") + "/.git/FETCH_HEAD");
    // One side is written out as the variant, because the two sides of ?: need a common type. With
    // the index down the standing below is still set, but index_info returns the failure before it
    // looks there.
    AurClient aur = client_over(
        {.index = c.index_answers ? std::variant<PackageBases, IndexFailure>(PackageBases{{"a", "a"}})
                                  : IndexFailure{"HTTP status 404"},
         .standing = {{"a", {100, "alice", std::nullopt}}}});
    const Strings names = {"a"};
    aur.fetch_ahead(names);
    const auto fetched = said([&] { return aur.fetched(0); });
    ASSERT_TRUE(fetched.result) << render(fetched.result.error());
    // The prefix counts fetches from the AUR's git only; a fetch from the mirror is logged as
    // "mirror fetch".
    EXPECT_EQ(transport.calls("fetch").size(), c.fetched ? 1u : 0u);
    // What is recorded is what the index said before the fetch; without an
    // answer, nothing, so that the next run fetches.
    const std::optional<std::int64_t> recorded =
        c.index_answers ? std::optional<std::int64_t>(100) : std::nullopt;
    // Traced for three rows: a record of 99 becomes 100 after the fetch; with the index down, 100
    // is replaced by nothing; and where the fetch was skipped, 100 stays as it was.
    EXPECT_EQ(read_index_record(clone_dir("a")).last_modified, c.fetched ? recorded : c.recorded);
  }
}

TEST_F(AurDecisions, AFetchFromTheMirrorLeavesNoLastModified) {
  // The record says 50 and the index 100, so the clone counts as changed and is not skipped.
  fetched_clone(clone_dir("a"), "a", 50);
  transport.aur = {{"a", Git::silent}};
  transport.branches = {{"a", true}};
  transport.index = PackageBases{{"a", "a"}};
  transport.standing = {{"a", {100, "alice", std::nullopt}}};
  AurClient aur = client();
  const Strings names = {"a"};
  aur.fetch_ahead(names);
  const auto fetched = said([&] { return aur.fetched(0); });
  ASSERT_TRUE(fetched.result) << render(fetched.result.error());
  EXPECT_EQ(transport.calls("mirror"), (Strings{"mirror fetch a", "mirror deliver a"}));
  // Neither the old 50 nor the index's 100 is kept, although the index did answer. Without a
  // record the next run cannot skip the fetch, whatever the index says then.
  EXPECT_EQ(read_index_record(clone_dir("a")).last_modified, std::nullopt);
}

TEST_F(AurDecisions, TheIndexIsAskedForEveryCloneAndItsPackagesOnce) {
  for (const char* name : {"a", "b", "split"}) cached_clone(name);
  // A base that builds two packages, one of which has the name of another clone in the list. The
  // index must be asked for package names as well as bases, but for each name once.
  write_file(clone_dir("split") + "/.SRCINFO",
             "pkgbase = split\n\tpkgver = 1\n\npkgname = split-one\n\npkgname = a\n");
  AurClient aur = client();
  const Strings names = {"a", "../x", "split", "b", "a"};
  aur.fetch_ahead(names);
  // Turn 1 is the refused name and turn 4 the second a, which leaves these three.
  for (size_t turn : {0, 2, 3}) ASSERT_TRUE(aur.fetched(turn));
  // The order follows the list: a, then split with its packages, of which a has been asked
  // already, then b. All of it is one request.
  EXPECT_EQ(transport.calls("index"), Strings{"index a,split,split-one,b"});
}

TEST_F(AurDecisions, WhatTheIndexSaidOfEachBase) {
  for (const char* name : {"kept", "bare", "gone", "split"}) cached_clone(name);
  transport.index = PackageBases{{"kept", "kept"}, {"bare", "bare"}, {"split-one", "split"}};
  transport.standing = {{"kept", {100, std::nullopt, 200}}, {"split-one", {7, "bob", std::nullopt}}};
  AurClient aur = client();
  const Strings names = {"kept", "bare", "gone", "split"};
  aur.fetch_ahead(names);
  // Asked before fetched(), as update() does: what the index said is known before the clone's own
  // fetch is taken.
  const Standing kept = aur.standing(0);
  EXPECT_EQ(kept.kind, Standing::Kind::listed);
  EXPECT_EQ(kept.said, (BaseStanding{100, std::nullopt, 200}));
  // Listed, but no entry of the right shape: nothing said of it.
  EXPECT_EQ(aur.standing(1).kind, Standing::Kind::listed);
  EXPECT_EQ(aur.standing(1).said, std::nullopt);
  // The index answered and does not know the name. That differs from Kind::unknown, where there
  // was no answer to go by.
  EXPECT_EQ(aur.standing(2).kind, Standing::Kind::gone);
  // Every clone can be fetched whatever its standing, the gone one included. update() needs that,
  // since it weighs a gone base together with what its fetch brought.
  for (size_t turn = 0; turn < names.size(); ++turn) ASSERT_TRUE(aur.fetched(turn));
}

struct IndexDownCase {
  const char* what;
  // With only a text, the index was heard and its answer was no use. With a GitError marked
  // unanswered it was never heard, which with the mirror on counts as the AUR's silence.
  IndexFailure failure;
  bool mirror = true;
  Strings calls;
  std::string err;
};

// The second and third rows both have an index never heard and differ in the mirror. With it on,
// the AUR's git is not tried at all; with it off there is nowhere else to go, so the AUR is
// fetched and the notice is about the index instead.
const IndexDownCase INDEX_DOWN_CASES[] = {
    {.what = "an answer that is no use: every clone fetched, the index's notice",
     .failure = {"HTTP status 404"},
     .calls = {"index a", "fetch a"},
     .err = INDEX_NOTICE_404},
    {.what = "never heard, mirror on: the AUR is silent, the mirror at once",
     .failure = {"Couldn't connect", GitError{-1, 12, "Connection refused", true}},
     .calls = {"index a", "mirror fetch a", "mirror deliver a"},
     .err = "The AUR did not answer (Connection refused); using its git mirror, which also keeps packages "
            "the AUR "
            "has deleted\n"},
    {.what = "never heard, mirror off: the index's notice, the AUR fetched",
     .failure = {"Connection refused", GitError{-1, 12, "Connection refused", true}},
     .mirror = false,
     .calls = {"index a", "fetch a"},
     .err = "The AUR package index did not answer (Connection refused); names are looked up as package bases "
            "only\n"},
};

TEST_F(AurDecisions, AnIndexThatCannotBeUsed) {
  cached_clone("a");
  for (const IndexDownCase& c : INDEX_DOWN_CASES) {
    SCOPED_TRACE(c.what);
    AurClient aur = client_over({.branches = {{"a", true}}, .index = c.failure}, c.mirror);
    const Strings names = {"a"};
    aur.fetch_ahead(names);
    // All three rows give the same standing, since none has an answer to take one from. This must
    // not be read as gone.
    EXPECT_EQ(aur.standing(0).kind, Standing::Kind::unknown);
    const auto fetched = said([&] { return aur.fetched(0); });
    ASSERT_TRUE(fetched.result) << render(fetched.result.error());
    EXPECT_EQ(transport.calls(), c.calls);
    // Neither fetch_ahead nor standing() runs under the capture, so the notice has to come from
    // fetched() to be found here.
    EXPECT_EQ(fetched.err, c.err);
  }
}

// ---- search -------------------------------------------------------------------------

struct LookupCase {
  // There is no member for what is said: these rows compare results and calls alone.
  const char* what;
  Network network;
  std::string result;  // "yes", "no" or the error
  Strings calls;
};

// A lookup begins with a clone. The index is asked only when that clone turns out to be no
// package, because the name may be one that another base builds. An index that is down then means
// no, not an error. Silence goes to the mirror, where a branch counts only with a PKGBUILD, and
// the index is not asked.
const LookupCase LOOKUP_CASES[] = {
    {.what = "a package base", .network = {}, .result = "yes", .calls = {"clone a"}},
    {.what = "no base, but a name the index knows",
     .network = {.aur = {{"a", Git::empty}}, .index = PackageBases{{"a", "b"}}},
     .result = "yes",
     .calls = {"clone a", "index a"}},
    {.what = "no base, and the index does not know it",
     .network = {.aur = {{"a", Git::empty}}},
     .result = "no",
     .calls = {"clone a", "index a"}},
    {.what = "no base, and the index is down",
     .network = {.aur = {{"a", Git::empty}}, .index = IndexFailure{"timed out"}},
     .result = "no",
     .calls = {"clone a", "index a"}},
    {.what = "a 404 stands",
     .network = {.aur = {{"a", Git::missing}}, .branches = {{"a", true}}},
     .result = "unexpected http status code: 404",
     .calls = {"clone a"}},
    {.what = "silent: the mirror's branch with a PKGBUILD",
     .network = {.aur = {{"a", Git::silent}}, .branches = {{"a", true}}},
     .result = "yes",
     .calls = {"clone a", "mirror fetch a"}},
    {.what = "silent: a branch without one is no package",
     .network = {.aur = {{"a", Git::silent}}, .branches = {{"a", false}}},
     .result = "no",
     .calls = {"clone a", "mirror fetch a"}},
};

TEST_F(AurDecisions, LookupTable) {
  for (const LookupCase& c : LOOKUP_CASES) {
    SCOPED_TRACE(c.what);
    AurClient aur = client_over(c.network);
    const Strings names = {"a"};
    aur.look_up_ahead(names);
    // Captured to keep the notices out of the test's own output; the text is not compared.
    const auto found = said([&] { return aur.has_package(0); });
    const std::string result =
        found.result ? (*found.result ? "yes" : "no") : reason_of(found.result.error());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(transport.calls(), c.calls);
    // Nothing of the lookup is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("cache")), {}), 0);
  }
}

TEST_F(AurDecisions, SilentSearchesFetchTheMirrorsBranchesOfTheRestOfTheListTogether) {
  AurClient aur = client_over({.aur = {{"a", Git::silent}, {"b", Git::silent}, {"c", Git::silent}},
                               .branches = {{"a", true}, {"b", false}, {"c", true}}});
  const Strings names = {"a", "b", "c"};
  aur.look_up_ahead(names);
  std::string found;
  for (size_t turn = 0; turn < names.size(); ++turn) {
    auto has = said([&] { return aur.has_package(turn); });
    ASSERT_TRUE(has.result) << render(has.result.error());
    // One letter for each turn, so the check below shows the order of the answers too: b has a
    // branch without a PKGBUILD, hence the n in the middle.
    found += *has.result ? "y" : "n";
  }
  EXPECT_EQ(found, "yny");
  // Finding a silent brings the branches of all three in one fetch. The turns of b and c are then
  // answered from what it brought.
  EXPECT_EQ(transport.calls("mirror"), Strings{"mirror fetch a,b,c"});
}

// ---- upstream servers -----------------------------------------------------------------

TEST_F(AurDecisions, EachUpstreamServerIsListedOncePerRun) {
  git_oid tip{};
  // Sets the commit apart from a zeroed id, so the comparisons below fail if an id comes back
  // unset.
  tip.id[0] = 0xab;
  transport.servers.emplace("https://up.example.invalid/a.git",
                            std::map<std::string, git_oid>{{"HEAD", tip}, {"refs/heads/main", tip}});
  // The second argument turns on following upstream, which client() leaves off for the other
  // tests.
  AurClient aur = client(true, true);
  const MovingSource head{"a", "https://up.example.invalid/a.git", "HEAD"};
  const MovingSource main{"a", "https://up.example.invalid/a.git", "refs/heads/main"};
  // Its server is in the table but has no such ref, unlike the next one, whose server is not in
  // the table and cannot be reached.
  const MovingSource gone{"a", "https://up.example.invalid/a.git", "refs/heads/gone"};
  const MovingSource down{"b", "https://down.example.invalid/b.git", "HEAD"};
  auto first = aur.upstream_commit(head);
  // Another ref of the same address. It is found in the listing that the first question brought,
  // since a listing holds all refs of its server.
  auto second = aur.upstream_commit(main);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(git_oid_cmp(&*first, &tip), 0);
  EXPECT_EQ(git_oid_cmp(&*second, &tip), 0);
  auto missing = aur.upstream_commit(gone);
  ASSERT_FALSE(missing);
  // The reason names the ref, which keeps this apart from a server that did not answer.
  EXPECT_EQ(reason_of(missing.error()), "its server has no refs/heads/gone");
  EXPECT_FALSE(aur.upstream_commit(down));
  // Asked a second time on purpose: a failed listing is remembered too, so a server that is down
  // is tried once per run.
  EXPECT_FALSE(aur.upstream_commit(down));
  // Five questions, two listings: three refs of one address share the first, and both questions
  // about the unreachable server share the second.
  EXPECT_EQ(transport.calls(),
            (Strings{"list https://up.example.invalid/a.git", "list https://down.example.invalid/b.git"}));
}

}  // namespace
}  // namespace zek
