/*
 * Builds small repositories in a temporary folder with the git command line, runs the clone
 * functions on them, and asks git again for the outcome. An upgrade passes through fetch_clone,
 * analyse_fetched, can_fast_forward, check_out_fetched and record_upgrade; the branch moves in the
 * last step, so an upgrade stopped before it is offered again. Other tests cover the listing of
 * remote refs, the way library errors become GitError values, and the choice of certificate paths.
 */
#include <gtest/gtest.h>

#if __has_include(<git2/sys/errors.h>)
#include <git2/sys/errors.h>  // git_error_set_str moved here in libgit2 1.8
#endif

#include <cstdlib>

#include "fixtures.h"
#include "repo.h"
#include "report.h"

namespace zek {
namespace {

using test::read_file;
using test::shell;
using test::shell_output;
using test::write_file;

// An upstream repository, a working copy that pushes to it, and a clone
// standing for a package's cached clone.
class Upstream : public test::TempDirTest {
 protected:
  // The first commit is pushed before clone is made, so clone starts with a local master at
  // pkgver=1, level with upstream. Cloning the still empty upstream prints a warning, which is
  // discarded.
  void SetUp() override {
    TempDirTest::SetUp();
    shell("git init -q -b master --bare " + path("upstream.git"));
    shell("git clone -q " + path("upstream.git") + " " + path("work") + " 2>/dev/null");
    push_change("PKGBUILD", "pkgver=1\n");
    shell("git clone -q " + path("upstream.git") + " " + path("clone"));
  }

  // Each call adds one commit to upstream, so master~1 afterwards names the state before the call.
  // The contents must differ from what is committed, or git commit fails and the push is skipped.
  void push_change(const std::string& file, const std::string& contents) {
    write_file(path("work/" + file), contents);
    shell("git -C " + path("work") + " add -A && git -C " + path("work") + " commit -qm change && git -C " +
          path("work") + " push -q origin master 2>/dev/null");
  }

  std::string git(const std::string& repo, const std::string& arguments) {
    return shell_output("git -C " + path(repo) + " " + arguments);
  }

  Connections connections_;
};

// A fetch, then its analysis, as update makes them.
Result<FetchedClone> fetch_and_analyse(const std::string& clone, Connections& connections) {
  auto repository = fetch_clone(clone, connections);
  // A failed fetch ends here with its own error, so the analysis is given a repository whose fetch
  // succeeded. That repository is then moved on and must not be used here again.
  if (!repository) return repository.error();
  return analyse_fetched(std::move(*repository));
}

TEST_F(Upstream, UpToDateCannotFastForward) {
  auto check = fetch_and_analyse(path("clone"), connections_);
  ASSERT_TRUE(check.ok()) << render(check.error());
  // The analysis is a set of bit flags, hence the test with & and not ==.
  EXPECT_TRUE(check->analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE);
  EXPECT_FALSE(can_fast_forward(*check));
}

TEST_F(Upstream, CheckoutThenRecordMovesTreeFirstAndBranchLast) {
  push_change("PKGBUILD", "pkgver=2\n");
  // One tracked file is edited and one untracked file is added, to tell apart what the checkout
  // may overwrite and what it must leave.
  write_file(path("clone/PKGBUILD"), "edited locally\n");
  write_file(path("clone/build.log"), "untracked\n");
  const std::string before = git("clone", "rev-parse master");

  auto check = fetch_and_analyse(path("clone"), connections_);
  ASSERT_TRUE(check.ok()) << render(check.error());
  ASSERT_TRUE(can_fast_forward(*check));
  auto checked_out = check_out_fetched(*check);
  ASSERT_TRUE(checked_out.ok()) << render(checked_out.error());

  // The files are the new ones, but nothing says the upgrade happened yet.
  EXPECT_EQ(read_file(path("clone/PKGBUILD")), "pkgver=2\n");    // overwritten
  EXPECT_EQ(read_file(path("clone/build.log")), "untracked\n");  // kept
  EXPECT_EQ(git("clone", "rev-parse master"), before);
  {
    // A fresh fetch still sees the old branch and offers the upgrade again. The inner scope drops
    // this second handle before the first one records the upgrade.
    auto again = fetch_and_analyse(path("clone"), connections_);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(can_fast_forward(*again));
  }

  auto recorded = record_upgrade(*check);
  ASSERT_TRUE(recorded.ok()) << render(recorded.error());
  EXPECT_EQ(git("clone", "rev-parse master"), git("work", "rev-parse HEAD"));
  // HEAD must still name the branch; a detached HEAD would make symbolic-ref fail.
  EXPECT_EQ(git("clone", "symbolic-ref HEAD"), "refs/heads/master");
  // %gs prints the message of the newest reflog entry, so this checks the text recorded with the
  // branch move.
  EXPECT_EQ(git("clone", "reflog -1 --format=%gs master"), "Fast-forwarded");
  // Empty output means that the branch, the index and the tracked files agree once more. build.log
  // is left out by the option.
  EXPECT_EQ(git("clone", "status --porcelain --untracked-files=no"), "");

  auto again = fetch_and_analyse(path("clone"), connections_);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(can_fast_forward(*again));
}

TEST_F(Upstream, AnUpgradeNeverRecordedIsOfferedAgainAndCheckedOutAgain) {
  push_change("PKGBUILD", "pkgver=2\n");
  push_change("extra", "new file\n");
  const std::string before = git("clone", "rev-parse master");
  // The second round starts with both new files already on disk while the branch is still old, and
  // the checkout has to succeed all the same.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto check = fetch_and_analyse(path("clone"), connections_);
    ASSERT_TRUE(check.ok());
    ASSERT_TRUE(can_fast_forward(*check)) << "attempt " << attempt;
    ASSERT_TRUE(check_out_fetched(*check).ok());
    EXPECT_EQ(read_file(path("clone/PKGBUILD")), "pkgver=2\n");
    EXPECT_EQ(read_file(path("clone/extra")), "new file\n");
  }
  EXPECT_EQ(git("clone", "rev-parse master"), before);
  // The newest reflog entry is still an older one, since record_upgrade was never called.
  EXPECT_NE(git("clone", "reflog -1 --format=%gs master"), "Fast-forwarded");
}

TEST_F(Upstream, DecliningLeavesTheBranchWhereItWas) {
  push_change("PKGBUILD", "pkgver=2\n");
  const std::string before = git("clone", "rev-parse master");
  {
    auto check = fetch_and_analyse(path("clone"), connections_);
    ASSERT_TRUE(check.ok());
    ASSERT_TRUE(can_fast_forward(*check));
    // Cleaning up takes the place of the checkout here, so both the files and the branch must stay
    // at the old version.
    ASSERT_TRUE(clean_up_merge_state(*check).ok());
  }
  EXPECT_EQ(git("clone", "rev-parse master"), before);
  EXPECT_EQ(read_file(path("clone/PKGBUILD")), "pkgver=1\n");
  auto check = fetch_and_analyse(path("clone"), connections_);
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(can_fast_forward(*check));
}

TEST_F(Upstream, DivergedHistoryCannotFastForward) {
  push_change("PKGBUILD", "pkgver=2\n");
  write_file(path("clone/local"), "x");
  // Now each side has a commit that the other lacks, so moving the branch forward would lose the
  // local one. The library reports this as a normal merge.
  shell("git -C " + path("clone") + " add -A && git -C " + path("clone") + " commit -qm local");
  auto check = fetch_and_analyse(path("clone"), connections_);
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->analysis & GIT_MERGE_ANALYSIS_NORMAL);
  EXPECT_FALSE(can_fast_forward(*check));
}

TEST_F(Upstream, CloneWithoutLocalMasterRefusesToFastForward) {
  push_change("PKGBUILD", "pkgver=2\n");
  // Renaming the branch takes HEAD along to other, so the fetch and analysis still work. What is
  // gone is refs/heads/master, and the checkout step is where that shows.
  shell("git -C " + path("clone") + " branch -q -m master other");
  auto check = fetch_and_analyse(path("clone"), connections_);
  ASSERT_TRUE(check.ok()) << render(check.error());
  auto moved = check_out_fetched(*check);
  ASSERT_FALSE(moved.ok());
  const auto& error = std::get<GitError>(moved.error().payload);
  EXPECT_EQ(error.code, GIT_ENOTFOUND);
  EXPECT_EQ(error.klass, GIT_ERROR_REFERENCE);
  // Upstream has two commits by now, so master~1 is the first one, where the renamed branch must
  // have stayed.
  EXPECT_EQ(git("clone", "rev-parse other"), git("upstream.git", "rev-parse master~1"));
  EXPECT_EQ(read_file(path("clone/PKGBUILD")), "pkgver=1\n");  // refused before any checkout
}

// One way to make the folder plain unusable, with the libgit2 error code and class that the fetch
// or its analysis must report.
struct BrokenClone {
  const char* what;
  const char* setup;  // shell commands run in the temp folder
  int code;
  int klass;
};

TEST_F(Upstream, FailuresCarryTheLibraryError) {
  // In the last case work's master is pushed under the name main, so the new upstream has history
  // but no branch called master.
  const BrokenClone cases[] = {
      {"not a repository", "mkdir plain", GIT_ENOTFOUND, GIT_ERROR_REPOSITORY},
      {"no remote origin", "git init -q -b master plain", GIT_ENOTFOUND, GIT_ERROR_CONFIG},
      {"no master upstream",
       "git init -q -b main --bare other.git && git -C work push -q ../other.git master:main 2>/dev/null && "
       "git clone -q other.git plain 2>/dev/null",
       GIT_ERROR, GIT_ERROR_REFERENCE},
  };
  for (const auto& c : cases) {
    // The setups use relative paths, hence the cd. Removing both folders first keeps one case from
    // seeing what the previous one left.
    shell("cd " + dir() + " && rm -rf plain other.git && " + c.setup);
    auto check = fetch_and_analyse(path("plain"), connections_);
    ASSERT_FALSE(check.ok()) << c.what;
    // get_if gives null for another kind of error, so a wrong kind fails with the name of the
    // case, where get would throw.
    const auto* error = std::get_if<GitError>(&check.error().payload);
    ASSERT_NE(error, nullptr) << c.what;
    EXPECT_EQ(error->code, c.code) << c.what << ": " << error->message;
    EXPECT_EQ(error->klass, c.klass) << c.what << ": " << error->message;
    EXPECT_FALSE(error->message.empty()) << c.what;
    // The error state is cleared once taken.
    EXPECT_EQ(last_git_error(-1).message, "an unknown git error occurred") << c.what;
  }
}

TEST_F(Upstream, TheListingGivesEachRefsCommitWithoutFetching) {
  // dev is pushed before the second change, so it stays one commit behind master. Distinct commits
  // show that each name is paired with its own.
  shell("git -C " + path("work") + " push -q origin master:dev 2>/dev/null");
  push_change("PKGBUILD", "pkgver=2\n");
  auto refs = list_remote_refs(path("upstream.git"), connections_);
  ASSERT_TRUE(refs.ok()) << render(refs.error());
  const auto commit = [&](const std::string& name) {
    const auto found = refs->find(name);
    // git_oid_tostr_s returns a buffer that later calls reuse, so the text is copied into a
    // string. A name not in the listing becomes "none", which lets absence be compared like any
    // other result.
    return found == refs->end() ? std::string("none") : std::string(git_oid_tostr_s(&found->second));
  };
  EXPECT_EQ(commit("HEAD"), git("work", "rev-parse master"));
  EXPECT_EQ(commit("refs/heads/master"), git("work", "rev-parse master"));
  EXPECT_EQ(commit("refs/heads/dev"), git("work", "rev-parse master~1"));
  EXPECT_EQ(commit("refs/heads/gone"), "none");
  // Nothing came into the clone standing beside it.
  EXPECT_EQ(git("clone", "rev-parse origin/master"), git("work", "rev-parse master~1"));

  auto missing = list_remote_refs(path("missing.git"), connections_);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(std::get_if<GitError>(&missing.error().payload), nullptr);
}

TEST(FetchedClone, RefusesAPathWithANulByte) {
  Connections connections;
  // The explicit length of 8 keeps the NUL and the b after it; built from the literal alone, the
  // string would stop after "/tmp/a", at 6 characters.
  auto check = fetch_and_analyse(std::string("/tmp/a\0b", 8), connections);
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(render(check.error()),
            "Error { code: -1, klass: 0, message: \"data contained a nul byte that could not be "
            "represented as a string\" }");
}

TEST(GitErrors, NothingRecordedGivesTheFallback) {
  // This needs a thread with no libgit2 error pending. Tests that provoke one take it with
  // last_git_error or through a failed call, which clears it.
  const GitError error = last_git_error(-1);
  EXPECT_EQ(error.klass, 0);
  EXPECT_EQ(error.message, "an unknown git error occurred");
}

// Whether the server was never heard: only a status that says it is down or
// busy counts among the HTTP answers.
TEST(GitErrors, AServerThatWasNeverHeardIsToldApart) {
  struct Case {
    int code;
    int klass;
    const char* message;
    bool unanswered;
  };
  // The status has to be exactly 429 or a three-digit number starting with 5: 4290, 5 and 5000
  // don't count. The text matters only under the HTTP class, as the NET row with 503 shows, while
  // both SSL rows count whatever their message says.
  const Case cases[] = {
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 503", true},
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 500", true},
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 599", true},
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 429", true},
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 404", false},
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 4290", false},
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 5", false},
      {-1, GIT_ERROR_HTTP, "unexpected http status code: 5000", false},
      {-1, GIT_ERROR_HTTP, "unexpected authentication failure", false},
      {-1, GIT_ERROR_NET, "unexpected http status code: 503", false},
      {-1, GIT_ERROR_SSL, "SSL error: handshake failed", true},
      {GIT_ECERTIFICATE, GIT_ERROR_SSL, "the SSL certificate is invalid", true},
      {-1, GIT_ERROR_NET, "early EOF", false},
      {GIT_ENOTFOUND, GIT_ERROR_REFERENCE, "reference 'refs/heads/master' not found", false},
  };
  for (const Case& c : cases) {
    // Records the error in the library's own state, as a failed call would, so last_git_error
    // reads it the usual way.
    git_error_set_str(c.klass, c.message);
    EXPECT_EQ(last_git_error(c.code).unanswered, c.unanswered) << c.message;
  }
}

class CertProbe : public test::TempDirTest {};

TEST_F(CertProbe, KeepsExistingPathsAndFillsTheRestInOrder) {
  // Empty files will do, as the probe is tested on whether paths exist, not on what they contain.
  write_file(path("bundle-a.pem"), "");
  write_file(path("bundle-b.pem"), "");
  test::shell("mkdir " + path("certs"));
  const std::string a = path("bundle-a.pem"), b = path("bundle-b.pem"), certs = path("certs");
  const std::string missing = path("missing.pem");
  // b is listed before a, so getting b back later shows that the list order decides, not the name.
  // These views point into the strings above, which must outlive them.
  const std::string_view files[] = {missing, b, a};
  const std::string_view dirs[] = {certs};
  const std::string_view none[] = {missing};

  // A kept file; the folder is still searched for.
  auto found = probe_cert_locations(a.c_str(), nullptr, files, dirs);
  EXPECT_EQ(found.file, a);
  EXPECT_EQ(found.dir, certs);
  EXPECT_FALSE(found.dir_from_environment);
  // A folder the user named is kept, and known to be the user's.
  found = probe_cert_locations(nullptr, certs.c_str(), none, none);
  EXPECT_EQ(found.file, std::nullopt);
  EXPECT_EQ(found.dir, certs);
  EXPECT_TRUE(found.dir_from_environment);
  // A missing path is replaced by the first candidate that exists.
  found = probe_cert_locations(missing.c_str(), missing.c_str(), files, dirs);
  EXPECT_EQ(found.file, b);
  EXPECT_EQ(found.dir, certs);
  // Nothing found: nothing to set.
  found = probe_cert_locations(missing.c_str(), nullptr, none, none);
  EXPECT_EQ(found.file, std::nullopt);
  EXPECT_EQ(found.dir, std::nullopt);
}

}  // namespace
}  // namespace zek
