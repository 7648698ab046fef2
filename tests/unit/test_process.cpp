/*
 * Starts real child processes and checks what run_captured and run_interactive hand back: output
 * text, exit code, signal or an IoError. The PathLookup tests rewrite PATH to steer
 * find_executable, find_escalation_tool and the start of a child, then put it back, because the
 * environment belongs to the whole test process. The PrivilegedRemove tests check the argument
 * vectors from privileged_remove_argv, and one has a real shell split the su command into words.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "fixtures.h"
#include "process.h"
#include "programs.h"
#include "report.h"

namespace zek {
namespace {

using test::write_file;

TEST(Child, CapturesBothStreamsAndTheStatus) {
  // The fields are the program to start, its argument vector with argv[0] included, and the folder
  // to run in.
  auto output = run_captured({"sh", {"sh", "-c", "printf out; printf err >&2; exit 3"}, {}});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->out, "out");
  EXPECT_EQ(output->err, "err");
  EXPECT_EQ(output->status.exit_code, 3);
  EXPECT_FALSE(output->status.succeeded());
}

TEST(Child, CapturesMoreThanAPipeHoldsOnBothStreams) {
  // 300000 bytes is more than the 64 KiB a Linux pipe holds by default. Stdout is filled first, so
  // a parent that read stderr to its end before touching stdout would leave both sides waiting.
  auto output =
      run_captured({"sh", {"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"}, {}});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->out.size(), 300000u);
  EXPECT_EQ(output->err.size(), 300000u);
  EXPECT_TRUE(output->status.succeeded());
}

TEST(Child, CapturedInputIsAtItsEnd) {
  // Without arguments cat copies its input until the end, so an input left open would hang this
  // test, not fail it.
  auto output = run_captured({"cat", {"cat"}, {}});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->out, "");
  EXPECT_TRUE(output->status.succeeded());
}

TEST(Child, KeepsSignalAndExitCodeApart) {
  // The shell expands $$ to its own process id, so the child itself dies of the signal and has no
  // exit code to report.
  auto status = run_interactive({"sh", {"sh", "-c", "kill -TERM $$"}, {}});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(status->succeeded());
}

TEST(Child, GetsTheDefaultBrokenPipeActionBack) {
  // signal returns the previous action, so this also asserts that SIGPIPE was ignored before the
  // test began. An ignored signal stays ignored across exec, so the child must have it reset
  // explicitly.
  ASSERT_EQ(signal(SIGPIPE, SIG_IGN), SIG_IGN);  // as in zek
  // Bit 13 (SIGPIPE) of the ignored-signals mask, seen from the child.
  auto output = run_captured({"sh", {"sh", "-c", "grep SigIgn /proc/self/status"}, {}});
  ASSERT_TRUE(output.ok());
  // The line reads like "SigIgn:", a tab, then hex digits; strtoul skips the tab. SIGPIPE is 13,
  // so the mask tested is 1 << 12, or 0x1000.
  const unsigned long ignored = std::strtoul(output->out.c_str() + output->out.find(':') + 1, nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0ul) << output->out;
}

class ChildFolders : public test::TempDirTest {};

TEST_F(ChildFolders, RunsInTheGivenFolderAndReportsAMissingProgram) {
  auto output = run_captured({"pwd", {"pwd"}, dir()});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->out, dir() + "\n");

  // A program that can't be started gives an error holding errno, not a status such as the 127 a
  // shell would return.
  auto missing = run_interactive({"zek-no-such-program", {"zek-no-such-program"}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(std::get<IoError>(missing.error().payload).code, ENOENT);
  auto bad_path = run_captured({path("nope/tool"), {"tool"}, {}});
  ASSERT_FALSE(bad_path.ok());
  EXPECT_EQ(std::get<IoError>(bad_path.error().payload).code, ENOENT);
}

// Tests here call tool first and use_path afterwards, because tool runs mkdir and dirname, which
// are themselves looked up through PATH.
class PathLookup : public test::TempDirTest {
 protected:
  void TearDown() override {
    // PATH is restored before the base class cleans up, so anything run there sees the real one.
    if (saved_) setenv("PATH", saved_->c_str(), 1);
    TempDirTest::TearDown();
  }
  void use_path(const std::string& value) {
    // Saved on the first call only; a second call would otherwise save the test's own value.
    if (!saved_) saved_ = std::getenv("PATH");
    setenv("PATH", value.c_str(), 1);
  }
  void tool(const std::string& file, mode_t mode) {
    test::shell("mkdir -p $(dirname " + path(file) + ")");
    write_file(path(file), "#!/bin/sh\n");
    // chmod sets the exact mode whatever the umask is. A failed ASSERT here leaves this helper,
    // not the calling test.
    ASSERT_EQ(chmod(path(file).c_str(), mode), 0);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(PathLookup, TakesTheFirstExecutableRegularFile) {
  tool("a/sudo", 0644);                       // not executable
  test::shell("mkdir -p " + path("b/sudo"));  // a folder
  tool("c/sudo", 0755);
  tool("d/sudo", 0755);
  // The search must pass over a file without the execute bit, an empty entry and a folder before
  // it reaches c; d would match too but comes later.
  use_path(path("a") + "::" + path("b") + ":" + path("c") + ":" + path("d"));
  EXPECT_EQ(find_executable("sudo"), path("c/sudo"));
  auto escalation = find_escalation_tool();
  ASSERT_TRUE(escalation.ok());
  EXPECT_EQ(*escalation, path("c/sudo"));
}

TEST_F(PathLookup, PrefersSudoThenDoasThenSu) {
  // The least preferred tool sits in the first folder, so the results show that the name decides
  // before the order of PATH does.
  tool("x/su", 0755);
  tool("y/doas", 0755);
  tool("z/sudo", 0755);
  use_path(path("x") + ":" + path("y") + ":" + path("z"));
  EXPECT_EQ(*find_escalation_tool(), path("z/sudo"));
  use_path(path("x") + ":" + path("y"));
  EXPECT_EQ(*find_escalation_tool(), path("y/doas"));
  use_path(path("x"));
  EXPECT_EQ(*find_escalation_tool(), path("x/su"));
  use_path(path("nothing-here"));
  auto none = find_escalation_tool();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(render(none.error()), "\"Could not find sudo, doas, or su on system\"");
  // An unset PATH finds nothing, just like a folder that doesn't exist. TearDown can still restore
  // it, since use_path has saved the value.
  unsetenv("PATH");
  EXPECT_FALSE(find_escalation_tool().ok());
}

TEST_F(PathLookup, ProgramsAreFoundFromZeksFolderNeverTheChilds) {
  // The child's folder ships a program of the same name, as a clone can.
  test::shell("mkdir -p " + path("child") + " " + path("zek/bin"));
  write_file(path("child/which"), "#!/bin/sh\necho child\n");
  write_file(path("zek/bin/which"), "#!/bin/sh\necho zek\n");
  test::shell("chmod 755 " + path("child/which") + " " + path("zek/bin/which"));
  // With a null buffer getcwd allocates the result, which is why it is freed below.
  char* saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(chdir(path("zek").c_str()), 0);

  use_path(":.:bin");  // empty and relative entries
  // Seen from zek's folder, the first two entries hold no "which" and bin does. Looked up after
  // the move to child, "." would find the other program.
  auto output = run_captured({"which", {"which"}, path("child")});
  // The sole entry now means zek's folder, which has no "which", so the copy in child must not be
  // picked up.
  use_path(".");
  auto missing = run_captured({"which", {"which"}, path("child")});
  // The folder is restored before the assertions, since a failing ASSERT would return early and
  // leave later tests in a temporary folder.
  EXPECT_EQ(chdir(saved), 0);
  free(saved);

  ASSERT_TRUE(output.ok()) << render(output.error());
  EXPECT_EQ(output->out, "zek\n");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(std::get<IoError>(missing.error().payload).code, ENOENT);
}

TEST(PrivilegedRemove, ChoosesTheCallShapeByThePathText) {
  using Argv = std::vector<std::string>;
  // The path under /opt ends in su but contains "sudo", and it gets the sudo shape: the whole path
  // counts, not just its last part. The su shape packs the command into one string, with each name
  // in single quotes.
  const Argv one = {"foo"}, two = {"foo-core", "foo-docs"};
  EXPECT_EQ(privileged_remove_argv("/usr/bin/sudo", one), (Argv{"/usr/bin/sudo", "pacman", "-Rns", "foo"}));
  EXPECT_EQ(privileged_remove_argv("/usr/bin/doas", one), (Argv{"/usr/bin/doas", "pacman", "-Rns", "foo"}));
  EXPECT_EQ(privileged_remove_argv("/opt/sudo-tools/su", one),
            (Argv{"/opt/sudo-tools/su", "pacman", "-Rns", "foo"}));
  EXPECT_EQ(privileged_remove_argv("/bin/su", one), (Argv{"/bin/su", "root", "-c", "pacman -Rns 'foo'"}));
  // A split package's members go in one call.
  EXPECT_EQ(privileged_remove_argv("/usr/bin/sudo", two),
            (Argv{"/usr/bin/sudo", "pacman", "-Rns", "foo-core", "foo-docs"}));
  EXPECT_EQ(privileged_remove_argv("/bin/su", two),
            (Argv{"/bin/su", "root", "-c", "pacman -Rns 'foo-core' 'foo-docs'"}));
}

TEST(PrivilegedRemove, TheSuCommandKeepsHostileNamesOneWordEach) {
  const std::vector<std::string> names = {
      "it's",        // a single quote
      "a b",         // a blank
      "$(touch x)",  // command substitution
      "`id`",        // old-style substitution
      "a;b|c&d",     // command separators
      "x'; rm -rf ~; echo '",
      "*",  // a glob
      "''",
      "-Rns",
  };
  // Alone, and all in one command.
  std::vector<std::vector<std::string>> calls;
  for (const std::string& name : names) calls.push_back({name});
  calls.push_back(names);
  for (const auto& call : calls) {
    const auto argv = privileged_remove_argv("/bin/su", call);
    ASSERT_EQ(argv.size(), 4u);
    // What a POSIX shell makes of the command: the words after "pacman -Rns".
    auto output = run_captured(
        {"sh",
         {"sh", "-c",
          "set -- " + argv[3].substr(std::string("pacman -Rns ").size()) + "; printf '%s|' \"$#\" \"$@\""},
         {}});
    ASSERT_TRUE(output.ok());
    std::string expected = std::to_string(call.size()) + "|";
    for (const std::string& name : call) expected += name + "|";
    EXPECT_EQ(output->out, expected) << argv[3];
    EXPECT_EQ(argv[3].substr(0, 12), "pacman -Rns ");
  }
}

}  // namespace
}  // namespace zek
