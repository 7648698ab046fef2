/*
 * Tests how a build command is wrapped into a bwrap command line and which requests for root that
 * build may hand to pacman. The first tests give `box_arguments` a made-up layout and look for
 * runs of words in its result, touching no files. The `AllowedRequest` tests put real package
 * files in a temporary directory and run tables of argv lists through `allowed_request`, which
 * yields pacman's arguments or no value. The last test goes the other way, from pacman's arguments
 * to the argv for a given privilege tool.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "box.h"
#include "fixtures.h"

namespace zek {
namespace {

using Words = std::vector<std::string>;

// The paths are plain text here and need not exist. One writable folder lies under `home` and one
// outside it, so the order tests can see a folder come back after the home is emptied.
// `working_dir` equals the first writable folder, since the box starts in a directory it must also
// contain.
BoxLayout sample_layout() {
  BoxLayout layout;
  layout.home = "/home/u";
  layout.writable = {"/home/u/.cache/zek/app", "/srv/packages"};
  layout.readable = {"/home/u/.makepkg.conf"};
  layout.keyring = "/tmp/zek-keyring-1";
  layout.standin = "/usr/bin/zek";
  layout.replaced = {"/usr/bin/sudo"};
  layout.path = "/usr/bin:/bin";
  layout.working_dir = "/home/u/.cache/zek/app";
  return layout;
}

// Where `words` stand in `args`, one after the other; npos when they do not.
size_t position(const Words& args, const Words& words) {
  // A failed search gives an empty range, which becomes npos. An empty `words` would also give an
  // empty range and so count as not found. With several matches the first one is reported.
  const auto found = std::ranges::search(args, words);
  return found.empty() ? std::string::npos : static_cast<size_t>(found.begin() - args.begin());
}

TEST(BoxArguments, HoldWhatTheBoxIsMadeOfInTheOrderBwrapNeeds) {
  const Words args = box_arguments(sample_layout(), {"/usr/bin/makepkg", "-sri"});
  struct Part {
    const char* what;
    Words words;
  };
  const Part parts[] = {
      {"the root read-only", {"--ro-bind", "/", "/"}},
      {"a fresh /dev", {"--dev", "/dev"}},
      {"a fresh /proc", {"--proc", "/proc"}},
      {"an empty /tmp", {"--tmpfs", "/tmp"}},
      {"an empty /var/tmp", {"--tmpfs", "/var/tmp"}},
      {"an empty /run", {"--tmpfs", "/run"}},
      {"the home folder emptied", {"--tmpfs", "/home/u"}},
      {"the clone writable", {"--bind", "/home/u/.cache/zek/app", "/home/u/.cache/zek/app"}},
      {"makepkg's folder writable", {"--bind", "/srv/packages", "/srv/packages"}},
      {"makepkg's configuration read-only", {"--ro-bind", "/home/u/.makepkg.conf", "/home/u/.makepkg.conf"}},
      {"the throw-away keyring", {"--bind", "/tmp/zek-keyring-1", "/home/u/.gnupg"}},
      {"GNUPGHOME at it", {"--setenv", "GNUPGHOME", "/home/u/.gnupg"}},
      {"the stand-in first on PATH", {"--ro-bind", "/usr/bin/zek", "/run/zek-box/sudo"}},
      {"doas too", {"--ro-bind", "/usr/bin/zek", "/run/zek-box/doas"}},
      {"su too", {"--ro-bind", "/usr/bin/zek", "/run/zek-box/su"}},
      {"the root's sudo replaced", {"--ro-bind", "/usr/bin/zek", "/usr/bin/sudo"}},
      {"the stand-ins' folder on PATH", {"--setenv", "PATH", "/run/zek-box:/usr/bin:/bin"}},
      {"the channel named", {"--setenv", "ZEK_BOX_CHANNEL", "3"}},
      {"its own PID namespace", {"--unshare-pid"}},
      {"its own IPC namespace", {"--unshare-ipc"}},
      {"a session of its own", {"--new-session"}},
      {"ended with zek", {"--die-with-parent"}},
      {"in the clone", {"--chdir", "/home/u/.cache/zek/app"}},
      {"makepkg last", {"--", "/usr/bin/makepkg", "-sri"}},
  };
  // This loop proves presence only; the order of the table is not checked. It also backs the
  // EXPECT_LT lines below: npos is the largest size_t, so a missing second mount would otherwise
  // count as coming later and pass.
  for (const Part& part : parts) EXPECT_NE(position(args, part.words), std::string::npos) << part.what;
  EXPECT_EQ(args.front(), "bwrap");
  // The command and its separator are three words, so starting at size() - 3 means nothing follows
  // them. Words after `--` belong to makepkg, so a bwrap option placed there would have no effect
  // on the box.
  EXPECT_EQ(position(args, {"--", "/usr/bin/makepkg", "-sri"}), args.size() - 3);
  // Later mounts go over earlier ones: the home is emptied before the
  // clone comes back into it, /run before the stand-ins are put there.
  EXPECT_LT(position(args, {"--tmpfs", "/home/u"}), position(args, {"--bind", "/home/u/.cache/zek/app"}));
  EXPECT_LT(position(args, {"--tmpfs", "/run"}),
            position(args, {"--ro-bind", "/usr/bin/zek", "/run/zek-box/su"}));
  EXPECT_LT(position(args, {"--bind", "/srv/packages"}),
            position(args, {"--ro-bind", "/usr/bin/zek", "/usr/bin/sudo"}));
}

TEST(BoxArguments, WithoutAKeyringGnupgIsLeftAlone) {
  BoxLayout layout = sample_layout();
  layout.keyring.clear();
  const Words args = box_arguments(layout, {"/usr/bin/makepkg", "-sri"});
  // Looking for the single word catches the variable whatever value would follow it.
  EXPECT_EQ(std::ranges::find(args, "GNUPGHOME"), args.end());
}

// Builds a small tree with two permitted folders and one that is not, plus rules that match it.
// The files must exist, because a `-U` of a missing file is refused even inside a permitted
// folder.
class AllowedRequest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test::shell("mkdir -p '" + path("pkgdest") + "' '" + path("clone") + "' '" + path("elsewhere") + "'");
    test::write_file(path("pkgdest/app-1-1-any.pkg.tar.zst"), "package");
    test::write_file(path("pkgdest/app-debug-1-1-x86_64.pkg.tar.zst"), "package");
    // This file lies in a permitted folder but belongs to no package in `package_names`, so its
    // refusal rests on the name and not on the place.
    test::write_file(path("pkgdest/glibc-9.9-1-x86_64.pkg.tar.zst"), "package");
    test::write_file(path("clone/app-1-1-any.pkg.tar.zst"), "package");
    test::write_file(path("elsewhere/other-1-1-any.pkg.tar.zst"), "package");
    // The link's own path is inside pkgdest while its target is in elsewhere, so judging the path
    // as written and judging the file it leads to give different answers.
    test::shell("ln -s '" + path("elsewhere/other-1-1-any.pkg.tar.zst") + "' '" +
                path("pkgdest/link.pkg.tar.zst") + "'");
    rules.package_folders = {path("clone"), path("pkgdest")};
    // These names bound `-R`: libfoo and make-tool may be removed, glibc may not. They do not
    // bound `-S`, where python is accepted without being listed.
    rules.installed_here = {"libfoo", "make-tool"};
    // The one name app also admits app-debug, as the debug package case below shows.
    rules.package_names = {"app"};
  }
  BoxRules rules;
};

TEST_F(AllowedRequest, LetsThroughTheShapesMakepkgMakes) {
  const std::string built = path("pkgdest/app-1-1-any.pkg.tar.zst");
  struct Case {
    const char* what;
    Words request;
    Words arguments;
    // True in the cases that use `-S` or `--sync`, false for `-U`, `-R` and a request with nothing
    // to run.
    bool installs;
  };
  // `sudo -v` is allowed with empty arguments, which a caller must tell apart from a refusal,
  // where there is no value at all. In su's case the one string is split into words:
  // `python\>=3.11` loses its backslash and becomes `python>=3.11`, and the space at the end adds
  // no empty word.
  const Case cases[] = {
      {"-s",
       {"sudo", "/usr/bin/pacman", "-S", "--asdeps", "libfoo", "python>=3.11"},
       {"-S", "--asdeps", "libfoo", "python>=3.11"},
       true},
      {"-s with PACMAN_OPTS",
       {"sudo", "pacman", "--noprogressbar", "--color", "never", "-S", "--asdeps", "libfoo"},
       {"--noprogressbar", "--color", "never", "-S", "--asdeps", "libfoo"},
       true},
      {"--needed, long form",
       {"doas", "pacman", "--sync", "--needed", "libfoo"},
       {"--sync", "--needed", "libfoo"},
       true},
      {"sudo's own options",
       {"sudo", "-k", "--", "pacman", "-S", "--asdeps", "libfoo"},
       {"-S", "--asdeps", "libfoo"},
       true},
      {"-i", {"sudo", "pacman", "-U", built}, {"-U", built}, false},
      {"-i --asdeps", {"sudo", "pacman", "-U", "--asdeps", built}, {"-U", "--asdeps", built}, false},
      {"-i with the debug package",
       {"sudo", "pacman", "-U", built, path("pkgdest/app-debug-1-1-x86_64.pkg.tar.zst")},
       {"-U", built, path("pkgdest/app-debug-1-1-x86_64.pkg.tar.zst")},
       false},
      {"-i from the clone",
       {"sudo", "pacman", "--upgrade", path("clone/app-1-1-any.pkg.tar.zst")},
       {"--upgrade", path("clone/app-1-1-any.pkg.tar.zst")},
       false},
      {"-r", {"sudo", "pacman", "-Rnu", "libfoo", "make-tool"}, {"-Rnu", "libfoo", "make-tool"}, false},
      {"-Rns", {"sudo", "pacman", "-Rns", "make-tool"}, {"-Rns", "make-tool"}, false},
      {"sudo's options alone: nothing to run", {"sudo", "-v"}, {}, false},
      {"su's one command",
       {"su", "root", "-c", "/usr/bin/pacman -S --asdeps python\\>=3.11 libfoo "},
       {"-S", "--asdeps", "python>=3.11", "libfoo"},
       true},
  };
  for (const Case& c : cases) {
    const std::optional<PacmanRequest> allowed = allowed_request(c.request, rules);
    // ASSERT stops the test here, because the next lines dereference the optional and that is
    // undefined when it is empty.
    ASSERT_TRUE(allowed.has_value()) << c.what;
    EXPECT_EQ(allowed->arguments, c.arguments) << c.what;
    EXPECT_EQ(allowed->installs, c.installs) << c.what;
  }
}

TEST_F(AllowedRequest, RefusesEverythingElse) {
  const std::string built = path("pkgdest/app-1-1-any.pkg.tar.zst");
  struct Case {
    const char* what;
    Words request;
  };
  // Many rows differ from an accepted request in one point, so that point must cause the refusal.
  // `-S libfoo` lacks only `--asdeps` or `--needed`, and `-Rdd libfoo` names a removable package
  // but uses other flags. When a rule is loosened, the rows close to it show what must still be
  // refused.
  const Case cases[] = {
      {"nothing", {}},
      {"another program", {"sudo", "sh", "-c", "id"}},
      {"pacman by another name", {"sudo", "/tmp/pacman-x", "-S", "--asdeps", "libfoo"}},
      {"sudo as another user", {"sudo", "-u", "root", "pacman", "-S", "--asdeps", "libfoo"}},
      {"a tool that is none of the three", {"pkexec", "pacman", "-S", "--asdeps", "libfoo"}},
      {"-S without --asdeps or --needed", {"sudo", "pacman", "-S", "libfoo"}},
      {"pacman's question taken away", {"sudo", "pacman", "--noconfirm", "-S", "--asdeps", "libfoo"}},
      {"a system upgrade", {"sudo", "pacman", "-Syu", "--asdeps", "libfoo"}},
      {"-S of a repository's package", {"sudo", "pacman", "-S", "--asdeps", "core/libfoo"}},
      {"-S of an option", {"sudo", "pacman", "-S", "--asdeps", "libfoo", "--overwrite=*"}},
      {"-S with another root", {"sudo", "pacman", "--root", "/mnt", "-S", "--asdeps", "libfoo"}},
      {"-S without names", {"sudo", "pacman", "-S", "--asdeps"}},
      {"-U of a file elsewhere", {"sudo", "pacman", "-U", path("elsewhere/other-1-1-any.pkg.tar.zst")}},
      {"-U through a link that leads elsewhere", {"sudo", "pacman", "-U", path("pkgdest/link.pkg.tar.zst")}},
      {"-U through ..", {"sudo", "pacman", "-U", path("pkgdest/../elsewhere/other-1-1-any.pkg.tar.zst")}},
      {"-U of a file named as another package",
       {"sudo", "pacman", "-U", path("pkgdest/glibc-9.9-1-x86_64.pkg.tar.zst")}},
      {"-U of a relative path", {"sudo", "pacman", "-U", "app-1-1-any.pkg.tar.zst"}},
      {"-U of an address", {"sudo", "pacman", "-U", "https://example.org/evil.pkg.tar.zst"}},
      {"-U of a file that is not there", {"sudo", "pacman", "-U", path("pkgdest/gone.pkg.tar.zst")}},
      {"-R of a package this build did not install", {"sudo", "pacman", "-Rnu", "glibc"}},
      {"-Rdd", {"sudo", "pacman", "-Rdd", "libfoo"}},
      {"-R --asdeps", {"sudo", "pacman", "-Rns", "--asdeps", "libfoo"}},
      {"two operations", {"sudo", "pacman", "-S", "-U", "--asdeps", built}},
      {"a database operation", {"sudo", "pacman", "-D", "--asexplicit", "glibc"}},
      {"su's command with a shell's sign", {"su", "root", "-c", "pacman -S --asdeps libfoo; id"}},
      {"su's command with a quote", {"su", "root", "-c", "pacman -S --asdeps 'libfoo'"}},
      {"su's command with an expansion", {"su", "root", "-c", "pacman -S --asdeps $(id)"}},
      {"su without root", {"su", "-c", "pacman -S --asdeps libfoo"}},
      {"su without a command", {"su", "root"}},
  };
  for (const Case& c : cases) EXPECT_FALSE(allowed_request(c.request, rules).has_value()) << c.what;
}

TEST(PrivilegedPacman, TheSudoFormPassesWordsAndSuGetsThemQuoted) {
  // The parentheses around `Words{...}` are needed because the preprocessor splits macro arguments
  // at commas inside braces. No shell reads this argv, so `a>=1` goes through unquoted.
  EXPECT_EQ(privileged_pacman_argv("/usr/bin/sudo", {"-S", "--asdeps", "a>=1"}),
            (Words{"/usr/bin/sudo", "pacman", "-S", "--asdeps", "a>=1"}));
  EXPECT_EQ(privileged_pacman_argv("/usr/bin/doas", {"-Rnu", "a"}),
            (Words{"/usr/bin/doas", "pacman", "-Rnu", "a"}));
  // su takes one string that a shell splits, so the path needs quotes to keep its space. A single
  // quote cannot stand inside single quotes: `it's` closes them, adds an escaped quote and opens
  // them again, giving `it'\''s`. Plain words such as `-U` stay bare.
  EXPECT_EQ(privileged_pacman_argv("/bin/su", {"-U", "/a b/it's.pkg"}),
            (Words{"/bin/su", "root", "-c", "pacman -U '/a b/it'\\''s.pkg'"}));
}

}  // namespace
}  // namespace zek
