// What zek keeps in a clone, and its rules as tables: what a fetch records,
// when a fetch is not needed, the trust lines, the cooldown, a moving
// source against its record, what the look shows, and the temporaries a
// killed write leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "clone_state.h"
#include "fixtures.h"
#include "repo.h"

namespace zek {
namespace {

using test::shell;
using test::shell_output;
using test::write_file;

// Builds the AUR's answer for a base that still exists. The defaults describe an ordinary one,
// maintained by alice and not flagged, so a case spells out only what it is about. Passing
// std::nullopt as the maintainer makes an orphan, which is an answer in itself and not the lack of
// one.
Standing listed(std::int64_t last_modified, std::optional<std::string> maintainer = "alice",
                std::optional<std::int64_t> out_of_date = std::nullopt) {
  return {Standing::Kind::listed, BaseStanding{last_modified, std::move(maintainer), out_of_date}};
}
// Stands in the tables for a run that got no answer. It must stay distinct from GONE, where the
// answer came and the base was not in it: the first may change nothing, the second may be told to
// the user.
const Standing UNKNOWN{};
const Standing GONE{Standing::Kind::gone, std::nullopt};

// Sets maintainer_recorded even when the maintainer is std::nullopt. That flag is what separates
// "learned to be an orphan" from NO_RECORD, where nobody has looked yet; without it an orphan's
// first maintainer could not be told from a first sight.
IndexRecord recorded(std::optional<std::int64_t> last_modified, std::optional<std::string> maintainer) {
  return {.last_modified = last_modified, .maintainer_recorded = true, .maintainer = std::move(maintainer)};
}
// Also what read_index_record is expected to return for a clone that has no usable record, so the
// tables and the tests on real files share one meaning of "none".
const IndexRecord NO_RECORD{};

// ---- the index record ---------------------------------------------------------------

struct FetchRecordCase {
  const char* what;
  IndexRecord before;
  FetchedFrom from;
  Standing standing;
  // Compared whole, so a field that changes when it should have been left alone fails the case
  // too.
  IndexRecord after;
};

// Two rules meet here. LastModified is taken only from a fetch that came from the AUR and had an
// answer, since a stored value lets a later run skip its fetch. The maintainer is filled in only
// when none was recorded: alice stays after mallory's fetch, and the difference remains visible to
// trust_notes.
const FetchRecordCase FETCH_RECORD_CASES[] = {
    {"a first fetch from the AUR: its LastModified and its maintainer learned", NO_RECORD, FetchedFrom::aur,
     listed(100), recorded(100, "alice")},
    {"a later one keeps the maintainer recorded, so that a change is said", recorded(50, "alice"),
     FetchedFrom::aur, listed(100, "mallory"), recorded(100, "alice")},
    {"an orphan is learned as none", NO_RECORD, FetchedFrom::aur, listed(100, std::nullopt),
     recorded(100, std::nullopt)},
    {"from the mirror: no LastModified, so that the next run fetches", recorded(50, "alice"),
     FetchedFrom::mirror, listed(100), recorded(std::nullopt, "alice")},
    {"without an answer: none either, and nothing learned", NO_RECORD, FetchedFrom::aur, UNKNOWN, NO_RECORD},
};

TEST(CloneState, WhatAFetchRecords) {
  for (const FetchRecordCase& c : FETCH_RECORD_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(record_after_fetch(c.before, c.from, c.standing), c.after);
  }
  // After a build, the maintainer of the answer is taken.
  EXPECT_EQ(record_after_build(recorded(50, "alice"), listed(100, "mallory")), recorded(50, "mallory"));
  // A build without an answer must not wipe alice, or the next change of maintainer would pass as
  // a first sight. In the line above LastModified stays 50 although the answer says 100, because
  // only a fetch may move it.
  EXPECT_EQ(record_after_build(recorded(50, "alice"), UNKNOWN), recorded(50, "alice"));
}

struct FetchNeedCase {
  const char* what;
  IndexRecord record;
  Standing standing;
  // Whether the result of the last fetch is still there to use. An unchanged LastModified is worth
  // nothing without it.
  bool at_hand;
  bool unneeded;
};

// A fetch may be skipped only if the record has a LastModified, the answer has the same one and
// the last fetch is at hand. The first case meets all three; each later one breaks a single
// condition, for example 99 recorded against 100 answered. Every doubt ends in a fetch, which
// costs time but never leaves an old recipe in use.
const FetchNeedCase FETCH_NEED_CASES[] = {
    {"nothing changed since the last fetch, which is at hand", recorded(100, "a"), listed(100), true, true},
    {"changed since", recorded(99, "a"), listed(100), true, false},
    {"its last fetch not at hand", recorded(100, "a"), listed(100), false, false},
    {"no record yet", NO_RECORD, listed(100), true, false},
    {"no answer", recorded(100, "a"), UNKNOWN, true, false},
    {"no LastModified recorded (a fetch from the mirror)", recorded(std::nullopt, "a"), listed(100), true,
     false},
};

TEST(CloneState, WhenAFetchIsNotNeeded) {
  for (const FetchNeedCase& c : FETCH_NEED_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fetch_unneeded(c.record, c.standing, c.at_hand), c.unneeded);
  }
}

// ---- what the answer tells the user ---------------------------------------------------

struct TrustCase {
  const char* what;
  Standing standing;
  IndexRecord record;
  // Compared in order and with their line feeds, so a note that moves or loses its line end fails.
  Notes notes;
};

// 1767225599 is the last second of 2025 in UTC, so a date formatted in a local zone east of it
// would read 2026-01-01. The hostile name holds U+202E, which reverses the text after it, and an
// escape sequence that clears the screen. Its literal is split in two because a hex escape takes
// every hex digit that follows, and would swallow the "ec" of "ecila".
const TrustCase TRUST_CASES[] = {
    {"nothing to say", listed(1), recorded(1, "alice"), {}},
    {"no maintainer recorded yet: learned without a line", listed(1, "bob"), NO_RECORD, {}},
    {"a new maintainer",
     listed(1, "mallory"),
     recorded(1, "alice"),
     {"a: maintainer changed since it was last built: alice -> mallory\n"}},
    {"orphaned since: both lines",
     listed(1, std::nullopt),
     recorded(1, "alice"),
     {"a: orphaned\n", "a: maintainer changed since it was last built: alice -> none\n"}},
    {"flagged out of date, in UTC",
     listed(1, "alice", 1767225599),
     recorded(1, "alice"),
     {"a: flagged out of date since 2025-12-31\n"}},
    {"a name that hides what it is: escaped",
     listed(1,
            "eve\xe2\x80\xae"
            "ecila\x1b[2J"),
     recorded(1, "alice"),
     {"a: maintainer changed since it was last built: alice -> eve\\u202eecila\\x1b[2J\n"}},
    {"unknown: nothing", UNKNOWN, recorded(1, "alice"), {}},
};

TEST(CloneState, TrustLines) {
  for (const TrustCase& c : TRUST_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trust_notes("a", c.standing, c.record), c.notes);
  }
}

// The flag says whether the fetch brought something. Only an answer of "gone" together with an
// empty fetch gives the note; either one alone is not enough.
TEST(CloneState, GoneOnlyWhenNoNameIsAnsweredAndTheFetchBroughtNothing) {
  EXPECT_TRUE(gone_from_aur(GONE, false));
  // Its packages renamed: the base is still there.
  EXPECT_FALSE(gone_from_aur(GONE, true));
  EXPECT_FALSE(gone_from_aur(listed(1), false));
  // A failed request must not read as a removal.
  EXPECT_FALSE(gone_from_aur(UNKNOWN, false));
  EXPECT_EQ(gone_note("a"), "a: no longer in the AUR\n");
}

struct CooldownCase {
  const char* what;
  Standing standing;
  int days;
  // Empty when the package is offered; otherwise the whole line shown to the user.
  std::optional<std::string> line;
};

// A fixed clock, handed to held_back as an argument, so that the ages in the table do not depend
// on when the test runs.
constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t DAY = 86'400;

// An age of exactly the given days is enough, one second less is not: NOW - DAY + 1 is 86399
// seconds old and shown as 23 hours, since hours are rounded down. Three days less 3600 seconds
// make 255600 seconds, or 71 hours. A date in the future gives a negative age, which is shown as
// 0. Without an answer the package is held back, not let through.
const CooldownCase COOLDOWN_CASES[] = {
    {"a day old under one day: offered", listed(NOW - DAY), 1, std::nullopt},
    {"a second younger: held back", listed(NOW - DAY + 1), 1,
     "a: held back: changed 23 hours ago (ZEK_MIN_AGE=1)\n"},
    {"the bound is the days given", listed(NOW - 3 * DAY + 3600), 3,
     "a: held back: changed 71 hours ago (ZEK_MIN_AGE=3)\n"},
    {"three days under three: offered", listed(NOW - 3 * DAY), 3, std::nullopt},
    {"a change ahead of the clock counts as new", listed(NOW + 7200), 1,
     "a: held back: changed 0 hours ago (ZEK_MIN_AGE=1)\n"},
    {"no answer: its age is unknown", UNKNOWN, 2, "a: held back: its age is unknown (ZEK_MIN_AGE=2)\n"},
};

TEST(CloneState, TheCooldown) {
  for (const CooldownCase& c : COOLDOWN_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(held_back("a", c.standing, c.days, NOW), c.line);
  }
}

// ---- the upstream record -----------------------------------------------------------

TEST(CloneState, AMovingSourceAgainstItsRecord) {
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  // Both entries carry the same commit and URL and differ only in the ref, so a lookup that
  // ignored the ref could not be told apart by the commit alone.
  const std::vector<UpstreamCommit> record = {{a, "HEAD", "https://up.invalid/x"},
                                              {a, "refs/heads/dev", "https://up.invalid/x"}};
  const UpstreamCommit same{a, "HEAD", "https://up.invalid/x"};
  const UpstreamCommit moved{b, "refs/heads/dev", "https://up.invalid/x"};
  // The commit and ref are recorded, but under another URL. An entry is found by ref and URL
  // together, so this source has none and counts as learned, not as same.
  const UpstreamCommit learned{a, "HEAD", "https://up.invalid/y"};
  EXPECT_EQ(source_change(recorded_for(record, same.ref, same.url), same), SourceChange::same);
  // The record for refs/heads/dev holds the commit of a's, the source now has that of b's: the
  // same ref and URL with another commit is a move.
  EXPECT_EQ(source_change(recorded_for(record, moved.ref, moved.url), moved), SourceChange::moved);
  EXPECT_EQ(source_change(recorded_for(record, learned.ref, learned.url), learned), SourceChange::learned);
}

// ---- the look ------------------------------------------------------------------------

git_oid oid(char digit) {
  git_oid id;
  // Checked with EXPECT because ASSERT can only be used in a function that returns void. The digit
  // must be a hexadecimal one, or the id cannot be parsed.
  EXPECT_EQ(git_oid_fromstr(&id, std::string(40, digit).c_str()), 0);
  return id;
}

// Commits are written as one digit each, which oid repeats forty times. The commit looked at is
// 'c' in every case.
struct LookCase {
  const char* what;
  std::optional<char> mark;
  std::optional<char> master;  // given for an upgrade without a mark
  bool seen;
  // Where the diff starts; empty when there is no diff, either because all was seen or because
  // every file is shown. The field seen tells these two apart.
  std::optional<char> from;
};

// The mark is tried first: equal to 'c' it means seen, different it is the start of the diff.
// Master comes in only without a mark, and with neither there is nothing to compare with.
const LookCase LOOK_CASES[] = {
    {"accepted already: nothing to show", 'c', std::nullopt, true, std::nullopt},
    {"a mark behind it: the diff from the mark", 'a', std::nullopt, false, 'a'},
    {"an upgrade without a mark: the diff from master", std::nullopt, 'b', false, 'b'},
    {"a first build: every file", std::nullopt, std::nullopt, false, std::nullopt},
};

TEST(CloneState, WhatTheLookShows) {
  for (const LookCase& c : LOOK_CASES) {
    SCOPED_TRACE(c.what);
    const auto given = [](std::optional<char> digit) {
      return digit.has_value() ? std::optional<git_oid>(oid(*digit)) : std::nullopt;
    };
    const Look look = plan_look(oid('c'), given(c.mark), given(c.master));
    EXPECT_EQ(look.seen, c.seen);
    // Fails when only one side has a start. The condition below then keeps the test from reading
    // an empty optional, so the remaining cases still run.
    EXPECT_EQ(look.from.has_value(), c.from.has_value());
    if (look.from.has_value() && c.from.has_value()) {
      const git_oid expected = oid(*c.from);
      EXPECT_EQ(git_oid_cmp(&*look.from, &expected), 0);
    }
  }
}

// Gives each test its own real repository with two commits on master, both of which touch
// PKGBUILD. The commit ids are not known beforehand, so the tests ask git for them through rev.
class CloneFolder : public test::TempDirTest {
 protected:
  // The base class has to go first, since path() names a place in the directory it sets up.
  void SetUp() override {
    TempDirTest::SetUp();
    shell("git init -q -b master " + path("a") + " && cd " + path("a") +
          " && echo 1 > PKGBUILD && git add -A && git commit -qm one && echo 2 > PKGBUILD && git commit -qam "
          "two");
  }
  git_oid rev(const std::string& what) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, shell_output("git -C " + path("a") + " rev-parse " + what).c_str()), 0);
    return id;
  }
};

TEST_F(CloneFolder, TheLookAtAClone) {
  const git_oid head = rev("HEAD");
  const git_oid first = rev("HEAD~1");
  {
    // A first build at HEAD: every file; an upgrade: the diff from master.
    auto at = look_at(path("a"), std::nullopt, false);
    ASSERT_TRUE(at) << render(at.error());
    // With no commit given, the look is at HEAD.
    EXPECT_EQ(git_oid_cmp(&at->look.commit, &head), 0);
    EXPECT_FALSE(at->look.from.has_value());
    auto upgrade = look_at(path("a"), head, true);
    ASSERT_TRUE(upgrade);
    ASSERT_TRUE(upgrade->look.from.has_value());
    // HEAD is the tip of master in this fixture, so a diff from master starts at the very commit
    // looked at.
    EXPECT_EQ(git_oid_cmp(&*upgrade->look.from, &head), 0);
    // Accepted: the mark is the reference git shows.
    EXPECT_EQ(seen_mark(at->repository.get()), std::nullopt);
    // Marks the older commit on purpose, so that the next look has a mark that lies behind HEAD.
    ASSERT_TRUE(mark_seen(at->repository.get(), first));
  }
  // Asks git itself and not seen_mark, so that a mark kept anywhere but in this reference would be
  // noticed.
  EXPECT_EQ(shell_output("git -C " + path("a") + " rev-parse refs/zek/reviewed"), git_oid_tostr_s(&first));
  auto after = look_at(path("a"), std::nullopt, true);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->look.seen);
  ASSERT_TRUE(after->look.from.has_value());
  // This look also asks for a comparison with master, yet starts at the first commit: the mark
  // goes before master here as it does in the table.
  EXPECT_EQ(git_oid_cmp(&*after->look.from, &first), 0);
  ASSERT_TRUE(mark_seen(after->repository.get(), head));
  // Looked at again because a Look is worked out once; the one in "after" does not follow the
  // mark.
  auto seen = look_at(path("a"), std::nullopt, true);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->look.seen);
}

TEST_F(CloneFolder, RecordsAreWrittenWholeAndReadBack) {
  // A new clone has no record file, and that is no error.
  EXPECT_EQ(read_index_record(path("a")), NO_RECORD);
  EXPECT_EQ(keep_index_record("a", path("a"), NO_RECORD, recorded(7, "alice")), Notes{});
  EXPECT_EQ(read_index_record(path("a")), recorded(7, "alice"));
  // Unchanged: not written again.
  std::filesystem::remove(path("a/.git/zek-index"));
  EXPECT_EQ(keep_index_record("a", path("a"), recorded(7, "alice"), recorded(7, "alice")), Notes{});
  // The file was removed by hand, so its absence shows that equal records before and after cause
  // no write.
  EXPECT_FALSE(std::filesystem::exists(path("a/.git/zek-index")));
  const std::vector<UpstreamCommit> commits = {{std::string(40, 'a'), "HEAD", "https://up.invalid/x"}};
  EXPECT_EQ(write_upstream_record("a", path("a"), commits), Notes{});
  EXPECT_EQ(read_upstream_record(path("a")), commits);
  // A record that is no record counts as none.
  write_file(path("a/.git/zek-index"), "[\"not a record\"]\n");
  // The text is well-formed JSON but an array, so it takes a check of the shape, not just of the
  // syntax, to turn it down.
  EXPECT_EQ(read_index_record(path("a")), NO_RECORD);
}

TEST_F(CloneFolder, TheRecipeChecksFindingsAreKeptForTheCommitChecked) {
  write_file(path("a/PKGBUILD"), "build() {\n  sudo true\n}\n");
  shell("git -C " + path("a") + " commit -qam risky");
  const git_oid head = rev("HEAD");
  auto repository = open_clone(path("a"));
  ASSERT_TRUE(repository);
  // The last argument chooses the base: false checks the commit on its own, true checks what it
  // adds to master. The first call has no record to use, so it runs the check and leaves zek-scan
  // behind.
  const auto first = kept_recipe_findings(repository->get(), head, false);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0], (Finding{"PKGBUILD", 2, "privilege", "sudo true", ""}));
  // The second check is the record's: a record changed by hand shows it.
  const std::string record = test::read_file(path("a/.git/zek-scan"));
  // Nothing in the recipe says "kept", so finding that text proves the answer came from the file
  // and not from a new check.
  write_file(path("a/.git/zek-scan"), std::regex_replace(record, std::regex("sudo true"), "kept"));
  const auto second = kept_recipe_findings(repository->get(), head, false);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].text, "kept");
  // Another commit, another base, or a record of another shape: checked anew.
  const git_oid before = rev("HEAD~1");
  // The older commit has no sudo line. The record at this point belongs to HEAD, and using it here
  // would bring back its finding.
  const auto other = kept_recipe_findings(repository->get(), before, false);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
  // The commit and base are right, but the finding has four numbers where a real one has a file, a
  // line and three texts.
  write_file(path("a/.git/zek-scan"), "{\"version\": 1, \"commit\": \"" +
                                          std::string(git_oid_tostr_s(&head)) +
                                          "\", \"base\": \"\", \"findings\": [[1, 2, 3, 4]]}\n");
  const auto again = kept_recipe_findings(repository->get(), head, false);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].text, "sudo true");
  // A record of the same shape but of other rules (another version, or a
  // class this check does not have) is not reused; a commit or base of
  // another type, or a version past 32 bits, is another record's, not a
  // crash.
  const std::string shaped = "\", \"commit\": \"" + std::string(git_oid_tostr_s(&head)) +
                             "\", \"base\": \"\", \"findings\": [[\"PKGBUILD\", 2, \"";
  const std::string version = "{\"version\": " + std::to_string(scan_rules_version());
  const std::string rest = "\"findings\": [[\"PKGBUILD\", 2, \"privilege\", \"kept\", \"\"]]}\n";
  const std::string commit = "\"" + std::string(git_oid_tostr_s(&head)) + "\"";
  // Each record would answer "kept" if it were reused. The shared text begins with a quote that
  // closes a version written as a string; substr(1) drops it where the version is a number. The
  // last record's version is 2^32 above the right one, so it would look equal if cut down to 32
  // bits.
  for (const std::string& record :
       {"{\"version\": \"" + std::to_string(scan_rules_version() + 1) + shaped +
            "privilege\", \"kept\", \"\"]]}\n",
        "{\"version\": " + std::to_string(scan_rules_version() + 1) + shaped.substr(1) +
            "privilege\", \"kept\", \"\"]]}\n",
        version + shaped.substr(1) + "no-such-rule\", \"kept\", \"\"]]}\n",
        version + ", \"commit\": 7, \"base\": \"\", " + rest,
        version + ", \"commit\": " + commit + ", \"base\": [], " + rest,
        "{\"version\": " + std::to_string((std::uint64_t{1} << 32) + scan_rules_version()) +
            ", \"commit\": " + commit + ", \"base\": \"\", " + rest}) {
    SCOPED_TRACE(record);
    // Written anew for each turn, because a check that does not use the record leaves its own in
    // the same file.
    write_file(path("a/.git/zek-scan"), record);
    EXPECT_EQ((*kept_recipe_findings(repository->get(), head, false))[0].text, "sudo true");
  }
  // The record of this very check is: the mutation that reused another version's would pass above.
  write_file(path("a/.git/zek-scan"), "{\"version\": " + std::to_string(scan_rules_version()) +
                                          shaped.substr(1) + "privilege\", \"kept\", \"\"]]}\n");
  EXPECT_EQ((*kept_recipe_findings(repository->get(), head, false))[0].text, "kept");
  // The record now in place is valid for this commit but has an empty base, so it must not answer
  // for a comparison with master.
  const auto against_master = kept_recipe_findings(repository->get(), head, true);
  ASSERT_TRUE(against_master);
  EXPECT_TRUE(against_master->empty());  // master is this commit: nothing added
}

// A leftover is one of the record names, a dot and exactly six characters. The names to keep each
// miss that by one thing: no suffix, five characters, seven, another file's name, and an X where
// the dot belongs, which a pattern with an unescaped dot would accept.
TEST_F(CloneFolder, AKilledWritesTemporariesAreSweptAndNothingElse) {
  const std::vector<std::string> leftovers = {"zek-index.Ab3dE9", "zek-upstream.000000", "zek-scan.zzzzzz"};
  const std::vector<std::string> kept = {"zek-index", "zek-index.Ab3dE", "zek-indexXAb3dE9",
                                         "FETCH_HEAD.Ab3dE9", "zek-upstream.1234567"};
  for (const std::string& name : leftovers) write_file(path("a/.git/" + name), "{}");
  for (const std::string& name : kept) write_file(path("a/.git/" + name), "{}");
  remove_record_leftovers(path("a"));
  for (const std::string& name : leftovers)
    EXPECT_FALSE(std::filesystem::exists(path("a/.git/" + name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(path("a/.git/" + name))) << name;
}

}  // namespace
}  // namespace zek
