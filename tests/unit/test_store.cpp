/*
 * Checks the tracked package list and the cache folder around it against real files in a temporary
 * folder. Reads trim each line and keep its order, tracking appends an entry once, and a removal
 * goes through three steps: open_tracked_list loads the text, untrack_package edits it in memory
 * and save_tracked_list writes it back. The list's path and mode, and a link in its place, have to
 * survive those steps, and no temporary file may stay behind. The remaining tests cover picking
 * clone folders, package names, and the lock with its sweep of leftovers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "fixtures.h"
#include "report.h"
#include "store.h"

namespace zek {
namespace {

using test::read_file;
using test::write_file;

// Each call of cache() makes a new Cache on the same folder, so the tests pass state from one step
// to the next through the files alone.
class Store : public test::TempDirTest {
 protected:
  std::string list() const { return path(".pkglist"); }
  Cache cache() const { return Cache(dir()); }
};

// Gives -1 for an error that is not an IoError or has no system code, so comparing with ENOENT or
// EISDIR also checks the kind of error.
int os_code(const AppError& error) {
  const auto* io = std::get_if<IoError>(&error.payload);
  return io != nullptr && io->is_os() ? io->code : -1;
}

TEST_F(Store, ReadsTrimmedLinesInFileOrder) {
  write_file(list(), " foo \r\nbar");
  auto names = read_tracked_list(cache());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"foo", "bar"}));

  // E3 80 80 is the ideographic space and C2 A0 the no-break space; both are trimmed away around
  // b. The literal is split before the b because b is a hex digit and would otherwise be taken
  // into the \x80 escape.
  write_file(list(),
             "a\n\n\xE3\x80\x80"
             "b\xC2\xA0\na\n");
  names = read_tracked_list(cache());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "", "b", "a"}));  // empty and duplicate kept
}

TEST_F(Store, ReadFailuresCarryTheirError) {
  auto missing = read_tracked_list(cache());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(os_code(missing.error()), ENOENT);

  // One bad line fails the whole read: the valid "ok" before it is not returned.
  write_file(list(), "ok\n\xFF\n");
  auto invalid = read_tracked_list(cache());
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(render(invalid.error()), render(IoError::invalid_data()));
  auto opened = open_tracked_list(cache());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(render(opened.error()), render(IoError::invalid_data()));
}

TEST_F(Store, EveryReadRefusesAListLargerThan16MiB) {
  write_file(list(), "a\n");
  // Growing the file with truncate fills it with zero bytes without writing them. The size is 16 *
  // 1048576 + 1 = 16777217, one byte past the limit.
  ASSERT_EQ(truncate(list().c_str(), (off_t{16} << 20) + 1), 0);  // sparse
  const std::string expected = "\"The tracked list " + list() + " is larger than 16 MiB\"";
  auto names = read_tracked_list(cache());
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(render(names.error()), expected);
  auto opened = open_tracked_list(cache());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(render(opened.error()), expected);
  auto tracked = track_package(cache(), "b");
  ASSERT_FALSE(tracked.ok());
  EXPECT_EQ(render(tracked.error()), expected);

  ASSERT_EQ(truncate(list().c_str(), off_t{16} << 20), 0);  // exactly the limit is fine
  EXPECT_TRUE(open_tracked_list(cache()).ok());
}

TEST_F(Store, TrackingAppendsWholeEntriesOnce) {
  // The mode of a new file depends on the process's umask. It is pinned to 022 so the 0644
  // expected below holds on any machine, then put back because it is shared by the whole process.
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(track_package(cache(), "foo").ok());
  umask(old_mask);
  EXPECT_EQ(read_file(list()), "foo\n");
  struct stat status {};
  ASSERT_EQ(stat(list().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  ASSERT_TRUE(track_package(cache(), "foo").ok());
  EXPECT_EQ(read_file(list()), "foo\n");
  // A longer entry containing the name is another package.
  write_file(list(), "foobar\nxfoo\n");
  ASSERT_TRUE(track_package(cache(), "foo").ok());
  EXPECT_EQ(read_file(list()), "foobar\nxfoo\nfoo\n");
  // An entry written by hand with spaces and CRLF matches.
  write_file(list(), "  bar \r\n");
  ASSERT_TRUE(track_package(cache(), "bar").ok());
  EXPECT_EQ(read_file(list()), "  bar \r\n");
}

// The list "a" has no final line feed, so one must be added before the new entry; a plain append
// would join the two into "ab".
TEST_F(Store, TrackingKeepsAHandEditedLastLineIntact) {
  write_file(list(), "a");
  ASSERT_TRUE(track_package(cache(), "b").ok());
  EXPECT_EQ(read_file(list()), "a\nb\n");
  EXPECT_EQ(*read_tracked_list(cache()), (std::vector<std::string>{"a", "b"}));
}

// Reading this list fails as invalid UTF-8, yet tracking still adds its entry and leaves the bytes
// already there unchanged.
TEST_F(Store, TrackingAnUnreadableListStillAppends) {
  write_file(list(), "\xFF\xFE\n");
  ASSERT_TRUE(track_package(cache(), "foo").ok());
  EXPECT_EQ(read_file(list()), "\xFF\xFE\nfoo\n");
}

TEST_F(Store, TrackingReportsAListThatCannotBeOpened) {
  // A folder in the list's place makes the open fail with EISDIR, and does so even for root, whom
  // a file without permissions would not stop.
  ASSERT_EQ(mkdir(list().c_str(), 0755), 0);
  auto tracked = track_package(cache(), "foo");
  ASSERT_FALSE(tracked.ok());
  EXPECT_EQ(os_code(tracked.error()), EISDIR);
}

// tracked is what is_tracked must say of text before the removal, and after is the text once
// untrack_package has run. A name that is not tracked leaves the text as it was.
struct UntrackCase {
  const char* text;
  const char* name;
  bool tracked;
  const char* after;
};

TEST(TrackedText, MatchesAndRemovesWholeEntriesOnly) {
  const UntrackCase cases[] = {
      {"a\nfoo\nb\n", "foo", true, "a\nb\n"},
      {"foo\nfoo\n", "foo", true, ""},
      {"xfoo\nfoo\n", "foo", true, "xfoo\n"},      // an entry ending in the name stays
      {"foobar\n", "foo", false, "foobar\n"},      // a longer entry is another package
      {"a\r\n foo \r\nb", "foo", true, "a\r\nb"},  // trimmed like the reader trims
      {"a\nfoo", "foo", true, "a\n"},              // last line without line feed
      {"a\n\nb\n", "", true, "a\nb\n"},
      {"", "foo", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_tracked(c.text, c.name), c.tracked) << c.text << "|" << c.name;
    // untrack_package edits the string in place, so it works on a copy. All matching entries go,
    // not just the first: "foo\nfoo\n" ends up empty.
    std::string text = c.text;
    untrack_package(text, c.name);
    EXPECT_EQ(text, c.after) << c.text << "|" << c.name;
  }
}

TEST_F(Store, SaveReplacesTheListAndKeepsItsMode) {
  write_file(list(), "a\nfoo\nb\n");
  // 0640 differs from the 0644 a new file gets under the usual umask, so a save that did not carry
  // the old mode over would show.
  ASSERT_EQ(chmod(list().c_str(), 0640), 0);
  auto opened = open_tracked_list(cache());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->text, "a\nfoo\nb\n");
  untrack_package(opened->text, "foo");
  // The opened list is moved into the save and must not be used again without a new
  // open_tracked_list.
  ASSERT_TRUE(save_tracked_list(std::move(*opened)).ok());
  EXPECT_EQ(read_file(list()), "a\nb\n");
  struct stat status {};
  ASSERT_EQ(stat(list().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(test::shell_output("ls -A " + dir()), ".pkglist");  // no temporary file left
}

TEST_F(Store, AFailedSaveLeavesTheOldListWhole) {
  write_file(list(), "a\nb\n");
  // The rename fails: the target is a folder that is not empty.
  auto opened = open_tracked_list(cache());
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(mkdir(path("blocked").c_str(), 0755), 0);
  write_file(path("blocked/x"), "");
  // Points the save at the folder. A file cannot be renamed over a folder, so the failure comes at
  // the last step, when the temporary file already exists and has to be removed.
  opened->path = path("blocked");
  opened->text = "b\n";
  auto saved = save_tracked_list(std::move(*opened));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(os_code(saved.error()), EISDIR);
  EXPECT_EQ(read_file(list()), "a\nb\n");
  EXPECT_EQ(test::shell_output("ls -A " + dir()), ".pkglist\nblocked");  // temporary file removed

  // The temporary file cannot even be made.
  opened = open_tracked_list(cache());
  ASSERT_TRUE(opened.ok());
  // The parent folder "gone" does not exist, so this save fails with ENOENT.
  opened->path = path("gone/.pkglist");
  saved = save_tracked_list(std::move(*opened));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(os_code(saved.error()), ENOENT);
  EXPECT_EQ(read_file(list()), "a\nb\n");
}

TEST_F(Store, SelectsNamesWithACloneFolder) {
  ASSERT_EQ(mkdir(path("kept").c_str(), 0755), 0);
  ASSERT_EQ(symlink(path("kept").c_str(), path("linked").c_str()), 0);
  write_file(path("plain"), "");
  // A link to a folder counts as a clone folder, while a plain file counts as missing. Both
  // results keep the order given, and the second "kept" is not dropped.
  const std::vector<std::string> names = {"absent", "kept", "plain", "linked", "kept"};
  const Selection selection = select_cached_packages(names, cache());
  EXPECT_EQ(selection.names, (std::vector<std::string>{"kept", "linked", "kept"}));
  EXPECT_EQ(selection.missing, (std::vector<std::string>{"absent", "plain"}));
}

TEST_F(Store, RecipeTestFollowsLinksAndAcceptsAnyEntry) {
  ASSERT_EQ(mkdir(path("dangling").c_str(), 0755), 0);
  // The PKGBUILD entry exists but its target does not, so following the link finds nothing. Below,
  // a folder named PKGBUILD is accepted, since the type of the entry is not looked at.
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling/PKGBUILD").c_str()), 0);
  EXPECT_FALSE(has_pkgbuild(path("dangling")));
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("folder/PKGBUILD").c_str(), 0755), 0);
  EXPECT_TRUE(has_pkgbuild(path("folder")));
  EXPECT_FALSE(has_pkgbuild(path("absent")));
}

TEST(PackageName, RefusesNamesThatLeaveTheirFolderOrLookLikeOptions) {
  // A slash anywhere, or a dot or dash in front, is refused, as is the empty name. The accepted
  // names below show that a dot or dash further on, spaces and shell characters are allowed.
  for (const char* bad : {"", ".", "..", "a/b", "/", "../x", "x/..", "...", ".hidden", ".pkglist", "-Rns",
                          "--dbpath=/x", "-"}) {
    auto checked = check_package_name(bad);
    ASSERT_FALSE(checked.ok()) << bad;
    EXPECT_EQ(std::get<std::string>(checked.error().payload), std::string("Invalid package name: ") + bad);
  }
  for (const char* good : {"foo", "Foo-Bar_1.0+x", "a-", "a.", "a b", "$(x)", "0ad"}) {
    EXPECT_TRUE(check_package_name(good).ok()) << good;
  }
}

// A list kept elsewhere (a dotfiles repository) and linked into the cache
// stays linked: additions and rewrites both reach the link's target.
TEST_F(Store, AListThatIsALinkStaysALinkAndBothViewsAgree) {
  ASSERT_EQ(mkdir(path("dotfiles").c_str(), 0755), 0);
  write_file(path("dotfiles/pkglist"), "a\nb\n");
  ASSERT_EQ(chmod(path("dotfiles/pkglist").c_str(), 0640), 0);
  // The target is relative, so it is resolved from the folder that holds the link, not from the
  // working directory.
  ASSERT_EQ(symlink("dotfiles/pkglist", list().c_str()), 0);

  ASSERT_TRUE(track_package(cache(), "c").ok());
  auto opened = open_tracked_list(cache());
  ASSERT_TRUE(opened.ok()) << render(opened.error());
  untrack_package(opened->text, "a");
  ASSERT_TRUE(save_tracked_list(std::move(*opened)).ok());

  struct stat status {};
  // lstat looks at the link itself; stat would follow it and could not tell whether the save had
  // replaced the link with a plain file.
  ASSERT_EQ(lstat(list().c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(read_file(path("dotfiles/pkglist")), "b\nc\n");
  EXPECT_EQ(read_file(list()), "b\nc\n");
  EXPECT_EQ(*read_tracked_list(cache()), (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(stat(path("dotfiles/pkglist").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(test::shell_output("ls -A " + path("dotfiles")), "pkglist");  // no temporary left
}

TEST_F(Store, ALinkThatPointsNowhereIsAnErrorNamingIt) {
  ASSERT_EQ(symlink("gone/pkglist", list().c_str()), 0);
  const std::string expected = "\"The tracked list " + list() + " is a link that points nowhere\"";
  auto tracked = track_package(cache(), "a");
  ASSERT_FALSE(tracked.ok());
  EXPECT_EQ(render(tracked.error()), expected);
  auto opened = open_tracked_list(cache());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(render(opened.error()), expected);
  auto read = read_tracked_list(cache());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(render(read.error()), expected);
  EXPECT_FALSE(path_exists(path("gone")));  // nothing was created through it
}

TEST_F(Store, OneLockHolderAtATimeAndLeftoversSwept) {
  {
    Cache first(dir());
    ASSERT_TRUE(first.lock().ok());
    // The lock conflicts between two Cache objects even within one process, which lets the test
    // play a second run without starting one.
    Cache second(dir());  // another open file: another run
    auto refused = second.lock();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(render(refused.error()),
              "\"Another zek run is using the cache; try again when it has finished.\"");
  }
  // Taken after the block above has destroyed its Cache objects, which released the lock. It is
  // held before remove_leftovers runs, since a sweep without it could delete the temporary files
  // of a run still at work.
  Cache cache(dir());
  EXPECT_TRUE(cache.lock().ok());  // the first run's lock went with it

  ASSERT_EQ(mkdir(path(".zek-tmp-Ab12Cd").c_str(), 0755), 0);
  write_file(path(".zek-tmp-Ab12Cd/half-a-clone"), "");
  write_file(path(".pkglist.Ab12Cd"), "half a list");
  write_file(path(".pkglist"), "a\n");
  write_file(path(".pkglist.bak"), "kept: not one of ours");  // wrong length
  ASSERT_EQ(mkdir(path("pkg").c_str(), 0755), 0);
  cache.remove_leftovers();
  EXPECT_FALSE(path_exists(path(".zek-tmp-Ab12Cd")));
  EXPECT_FALSE(path_exists(path(".pkglist.Ab12Cd")));
  EXPECT_TRUE(path_exists(path(".pkglist")) && path_exists(path(".pkglist.bak")) && is_dir(path("pkg")));
  // The sweep leaves the lock file in place while this run holds it.
  EXPECT_TRUE(path_exists(path(".lock")));
}

}  // namespace
}  // namespace zek
