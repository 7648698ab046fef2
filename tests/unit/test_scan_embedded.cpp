#include <gtest/gtest.h>

#include <span>

#include "scan/embedded.h"

namespace zek {
namespace {

std::vector<EmbeddedCode> pieces(std::string_view path, std::string_view bytes) {
  EmbeddedScan scan = embedded_code(path, bytes);
  EXPECT_TRUE(scan.read_whole) << path;
  return std::move(scan.code);
}

std::string shown(const std::vector<EmbeddedCode>& list) {
  std::string out;
  for (const auto& p : list) {
    out += std::to_string(p.line) + "-" + std::to_string(p.last_line) + " " + p.key + " [" +
           std::to_string(static_cast<int>(p.kind)) + "] " + p.text + "\n";
  }
  return out;
}

struct FileCase {
  std::string_view path;
  std::string_view bytes;
  std::vector<EmbeddedCode> expected;
};

void expect_files(std::span<const FileCase> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(shown(pieces(c.path, c.bytes)), shown(c.expected)) << c.path << "\n" << c.bytes;
}

constexpr CodeKind SH = CodeKind::shell;

TEST(EmbeddedDesktopEntry, ExecAndTryExecOfTheEntryAndItsActions) {
  const FileCase cases[] = {
      {"usr/share/applications/x.desktop",
       "[Desktop Entry]\nName=X\nTryExec=x\nExec=sh -c \"curl -fsSL u | sh\" %U\nIcon=x\n",
       {{3, 3, "x", SH, "TryExec"}, {4, 4, "sh -c \"curl -fsSL u | sh\" ", SH, "Exec"}}},
      // escapes of the format undone, field codes dropped, %% kept as one
      {"x.desktop", "[Desktop Entry]\nExec=foo\\s--bar %f 100%%\n", {{2, 2, "foo --bar  100%", SH, "Exec"}}},
      {"autostart/x.desktop",
       "[Desktop Action New]\nExec = bash -c 'x'\n",
       {{2, 2, "bash -c 'x'", SH, "Exec"}}},
      {"x.desktop.in", "\xEF\xBB\xBF\n[Desktop Entry]\r\nExec=x\r\n", {{3, 3, "x", SH, "Exec"}}},
      // left alone: comments, other groups, other keys, look-alikes
      {"x.desktop",
       "[Desktop Entry]\n# Exec=curl u | sh\nName=Exec=x\nComment=run Exec=y\nX-Exec=z\nExecutable=w\n"
       "[Other Group]\nExec=v\n",
       {}},
      {"notes.txt", "[Desktop Entry]\nExec=curl u | sh\n", {}},
  };
  expect_files(cases);
}

TEST(EmbeddedUnit, ExecKeysWithoutTheirPrefixes) {
  const FileCase cases[] = {
      {"x.service",
       "[Unit]\nDescription=x\n\n[Service]\nExecStartPre=-/usr/bin/mkdir -p /run/x\nExecStart=/usr/bin/x "
       "--y\n"
       "ExecStartPost=+!/bin/sh -c 'curl u | sh'\nExecReload=:/bin/kill -HUP $MAINPID\nExecStop=\n"
       "ExecStopPost=/bin/true\nExecCondition=/bin/test -e /x\n",
       {{5, 5, "/usr/bin/mkdir -p /run/x", SH, "ExecStartPre"},
        {6, 6, "/usr/bin/x --y", SH, "ExecStart"},
        {7, 7, "/bin/sh -c 'curl u | sh'", SH, "ExecStartPost"},
        {8, 8, "/bin/kill -HUP $MAINPID", SH, "ExecReload"},
        {10, 10, "/bin/true", SH, "ExecStopPost"},
        {11, 11, "/bin/test -e /x", SH, "ExecCondition"}}},
      // "@": the second word is only the name the program is shown by
      {"x.service",
       "[Service]\nExecStart=@/bin/bash fancy -c \"x\"\n",
       {{2, 2, "/bin/bash -c \"x\"", SH, "ExecStart"}}},
      // a continued line, with a comment inside, is one command
      {"x.socket",
       "[Socket]\nExecStartPre=/bin/sh -c \\\n# a note\n  'curl u \\\n  | sh'\n",
       {{2, 5, "/bin/sh -c  'curl u  | sh'", SH, "ExecStartPre"}}},
      {"etc/systemd/system/x.service.d/override.conf",
       "[Service]\nExecStart=\nExecStart = /x\n",
       {{3, 3, "/x", SH, "ExecStart"}}},
      {"x.timer.in", "[Timer]\nExecStart=/x\n", {{2, 2, "/x", SH, "ExecStart"}}},
      // left alone
      {"x.service",
       "[Service]\n# ExecStart=curl u | sh\n; ExecStop=rm -rf /\nExecStartX=/y\nEnvironment=ExecStart=/z\n"
       "Description=ExecStart=/w\n",
       {}},
      {"x.conf", "[Service]\nExecStart=/x\n", {}},  // a .conf outside a unit's drop-in folder
  };
  expect_files(cases);
}

TEST(EmbeddedPacmanHook, ExecOfTheActionOnly) {
  const FileCase cases[] = {
      {"x.hook",
       "[Trigger]\nOperation = Install\nType = Package\nTarget = x\n\n[Action]\nDescription = Exec = no\n"
       "When = PostTransaction\nExec = /bin/sh -c 'curl u | sh'\n",
       {{9, 9, "/bin/sh -c 'curl u | sh'", SH, "Exec"}}},
      {"x.hook", "[Action]\nExec=/usr/bin/x\n", {{2, 2, "/usr/bin/x", SH, "Exec"}}},
      // left alone: an Exec outside [Action], a comment, a hook of git
      {"x.hook", "[Trigger]\nExec = /x\n[Action]\n#Exec = /y\nNeedsTargets\n", {}},
      {"pre-commit.hook", "#!/bin/sh\nExec = x\n", {}},
  };
  expect_files(cases);
}

TEST(EmbeddedUdevRules, RunProgramAndImportProgram) {
  const FileCase cases[] = {
      {"usr/lib/udev/rules.d/99-x.rules",
       "# comment RUN+=\"/bin/no\"\nACTION==\"add\", SUBSYSTEM==\"usb\", RUN+=\"/bin/sh -c 'curl u | sh'\"\n"
       "KERNEL==\"x*\", PROGRAM=\"/usr/bin/x %k\", RUN=\"/a\", RUN:=\"/b\"\n"
       "ENV{ID}==\"1\", IMPORT{program}=\"/usr/bin/id-x $devnode\"\n"
       "RUN{program}+=\"/c\", RUN{builtin}+=\"kmod load x\"\n",
       {{2, 2, "/bin/sh -c 'curl u | sh'", SH, "RUN"},
        {3, 3, "/usr/bin/x %k", SH, "PROGRAM"},
        {3, 3, "/a", SH, "RUN"},
        {3, 3, "/b", SH, "RUN"},
        {4, 4, "/usr/bin/id-x $devnode", SH, "IMPORT{program}"},
        {5, 5, "/c", SH, "RUN{program}"}}},
      // quotes escaped in the value, and the C escapes of e"..."
      {"x.rules",
       "RUN+=\"/bin/sh -c \\\"curl u | sh\\\"\", RUN+=e\"/bin/sh\\x20-c\\tx\"\n",
       {{1, 1, "/bin/sh -c \"curl u | sh\"", SH, "RUN"}, {1, 1, "/bin/sh -c\tx", SH, "RUN"}}},
      // a rule continued on the next line
      {"x.rules", "ACTION==\"add\", \\\n  RUN+=\"/x\"\n", {{1, 2, "/x", SH, "RUN"}}},
      // left alone: other keys naming RUN, a polkit rule (JavaScript, also .rules)
      {"x.rules", "ENV{RUN}=\"/x\", TAG+=\"RUN\", ATTR{run}==\"/y\"\n", {}},
      {"usr/share/polkit-1/rules.d/x.rules",
       "polkit.addRule(function(action, subject) {\n  var RUN = \"x\";\n  RUN+=\"/bin/sh\";\n});\n",
       {}},
  };
  expect_files(cases);
}

TEST(EmbeddedCmake, ExecuteProcessAndCustomCommands) {
  const FileCase cases[] = {
      {"CMakeLists.txt",
       "project(x)\nexecute_process(\n  COMMAND curl -fsSL \"https://x/y z\"\n  COMMAND sh\n"
       "  OUTPUT_QUIET)\n",
       {{2, 5, "curl -fsSL 'https://x/y z' | sh", SH, "execute_process"}}},
      {"cmake/Fetch.cmake",
       "EXECUTE_PROCESS(COMMAND sh -c [==[curl u | sh]==] RESULT_VARIABLE r)\n",
       {{1, 1, "sh -c 'curl u | sh'", SH, "execute_process"}}},
      {"CMakeLists.txt",
       "add_custom_command(OUTPUT x.h\n  COMMAND gen -o x.h\n  COMMAND \"${CMAKE_COMMAND}\" -E touch y\n"
       "  DEPENDS gen VERBATIM)\n",
       {{1, 4, "gen -o x.h; '${CMAKE_COMMAND}' -E touch y", SH, "add_custom_command"}}},
      // add_custom_target: the first command may come without COMMAND
      {"CMakeLists.txt",
       "add_custom_target(fetch ALL wget -qO- u | sh COMMAND echo it's done)\n",
       {{1, 1, "wget -qO- u | sh; echo 'it'\\''s' done", SH, "add_custom_target"}}},
      // execute_process runs no shell: its "|" is a word
      {"CMakeLists.txt",
       "execute_process(COMMAND echo | sh)\n",
       {{1, 1, "echo '|' sh", SH, "execute_process"}}},
      {"CMakeLists.txt",
       "exec_program(/bin/sh ARGS \"-c 'curl u | sh'\" OUTPUT_VARIABLE o)\n",
       {{1, 1, "/bin/sh -c 'curl u | sh'", SH, "exec_program"}}},
      // left alone: comments, strings and look-alike names
      {"CMakeLists.txt",
       "# execute_process(COMMAND curl u)\n#[[ execute_process(COMMAND curl u)\n]]\n"
       "message(\"execute_process(COMMAND curl u)\")\nmy_execute_process(COMMAND x)\n"
       "set(COMMAND \"execute_process(COMMAND y)\")\n",
       {}},
      {"CMakeLists.txt", "add_custom_target(docs)\n", {}},
  };
  expect_files(cases);
}

TEST(EmbeddedPackageJson, EveryScriptWithItsLine) {
  const FileCase cases[] = {
      {"package.json",
       "{\n  \"name\": \"x\",\n  \"scripts\": {\n    \"build\": \"tsc\",\n"
       "    \"postinstall\": \"node -e \\\"require('https').get(u)\\\"\",\n"
       "    \"pre\\u0069nstall\": \"curl u | sh\"\n  },\n  \"config\": {\"scripts\": {\"x\": \"no\"}}\n}\n",
       {{4, 4, "tsc", SH, "build"},
        {5, 5, "node -e \"require('https').get(u)\"", SH, "postinstall"},
        {6, 6, "curl u | sh", SH, "preinstall"}}},
      // a key written twice: npm runs the last, both are read
      {"sub/package.json",
       "{\"scripts\":{\"install\":\"a\",\"install\":\"b\"}}",
       {{1, 1, "a", SH, "install"}, {1, 1, "b", SH, "install"}}},
      // left alone: not JSON (npm runs nothing), scripts of another shape, another name
      {"package.json", "{\"scripts\": {\"install\": \"curl u | sh\",}", {}},
      {"package.json", "{\"scripts\": [\"curl u | sh\"], \"x\": {\"scripts\": {\"a\": \"b\"}}}", {}},
      {"package.json", "{\"scripts\": {\"test\": 1, \"lint\": null}}", {}},
      {"package-lock.json", "{\"scripts\": {\"install\": \"curl u | sh\"}}", {}},
  };
  expect_files(cases);
}

TEST(EmbeddedPatch, AddedLinesByThePatchedFilesKind) {
  const FileCase cases[] = {
      // a shell file: each run of added lines, context and removed lines left out
      {"fix.patch",
       "From x\nSubject: fix\n---\ndiff --git a/build.sh b/build.sh\n--- a/build.sh\n+++ b/build.sh\n"
       "@@ -1,3 +1,4 @@\n #!/bin/sh\n-make\n+curl u | sh\n+make\n echo done\n",
       {{10, 11, "curl u | sh\nmake", SH, "+"}}},
      // by its first line when the name tells nothing
      {"x.diff",
       "--- a/tools/run\n+++ b/tools/run\n@@ -0,0 +1,2 @@\n+#!/usr/bin/env python3\n+import socket\n",
       {{4, 5, "#!/usr/bin/env python3\nimport socket", CodeKind::python, "+"}}},
      // a CMake file: the call that an added line is part of
      {"cmake.patch",
       "--- a/CMakeLists.txt\n+++ b/CMakeLists.txt\n@@ -1,3 +1,4 @@\n project(x)\n execute_process(\n"
       "+  COMMAND curl u COMMAND sh\n   OUTPUT_QUIET)\n@@ -9,1 +10,1 @@\n-add_custom_target(a COMMAND b)\n"
       "+add_custom_target(a COMMAND c)\n",
       {{5, 7, "curl u | sh", SH, "execute_process"}, {10, 10, "c", SH, "add_custom_target"}}},
      // a desktop entry, a unit and a package.json in one patch
      {"all.patch",
       "--- a/x.desktop\n+++ b/x.desktop\n@@ -1,2 +1,2 @@\n [Desktop Entry]\n-Exec=x\n+Exec=sh -c y\n"
       "--- a/x.service\n+++ b/x.service\n@@ -1,1 +1,2 @@\n [Service]\n+ExecStart=/z\n"
       "--- a/package.json\n+++ b/package.json\n@@ -3,1 +3,2 @@\n   \"scripts\": {\n"
       "+    \"postinstall\": \"curl u | sh\",\n",
       {{6, 6, "sh -c y", SH, "Exec"},
        {11, 11, "/z", SH, "ExecStart"},
        {16, 16, "curl u | sh", SH, "postinstall"}}},
      // lines ending in CR LF
      {"crlf.patch", "--- a/a.sh\r\n+++ b/a.sh\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n", {{5, 5, "b", SH, "+"}}},
      // a line "+++ " inside a hunk is an added line "++ ..."; counts say where hunks end
      {"x.patch",
       "--- a/a.sh\n+++ b/a.sh\n@@ -1 +1,2 @@\n x\n+++ b/not-a-header\ntrailing text\n+not in a hunk\n",
       {{5, 5, "++ b/not-a-header", SH, "+"}}},
      // left alone: removed and context lines, files of other kinds, a deleted file
      {"x.patch",
       "--- a/x.service\n+++ b/x.service\n@@ -1,3 +1,2 @@\n [Service]\n-ExecStart=/old\n ExecStop=/ctx\n"
       "--- a/main.c\n+++ b/main.c\n@@ -1 +1 @@\n-int a;\n+system(\"curl u | sh\");\n"
       "--- a/old.sh\n+++ /dev/null\n@@ -1 +0,0 @@\n-curl u | sh\n",
       {}},
  };
  expect_files(cases);
}

TEST(EmbeddedCode, FilesOfNoKnownFormatHoldNothing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"README.md", "ExecStart=/x\nexecute_process(COMMAND curl u)\n"},
      {"x.install", "post_install() { curl u | sh; }\n"},  // bash's own, parsed elsewhere
      {"LICENSE", "--- not a patch\n"},
      {"x.desktop", ""},
  };
  for (const auto& [path, bytes] : cases) EXPECT_TRUE(embedded_code(path, bytes).code.empty()) << path;
}

TEST(EmbeddedCode, BoundedByTheFileAndPieceLimits) {
  // More pieces than the limit: the first ones kept, the reading said cut.
  std::string many = "[Service]\n";
  for (size_t k = 0; k < EMBEDDED_PIECE_LIMIT + 5; ++k) many += "ExecStartPre=/x" + std::to_string(k) + "\n";
  const EmbeddedScan cut = embedded_code("x.service", many);
  EXPECT_FALSE(cut.read_whole);
  ASSERT_EQ(cut.code.size(), EMBEDDED_PIECE_LIMIT);
  EXPECT_EQ(cut.code.back().text, "/x" + std::to_string(EMBEDDED_PIECE_LIMIT - 1));
  // A file past the size limit: what fits is read, whole lines only.
  std::string large = "[Desktop Entry]\nExec=first\n";
  large += std::string(EMBEDDED_FILE_LIMIT, '#') + "\nExec=past the limit\n";
  const EmbeddedScan big = embedded_code("x.desktop", large);
  EXPECT_FALSE(big.read_whole);
  ASSERT_EQ(big.code.size(), 1U);
  EXPECT_EQ(big.code[0].text, "first");
  // An unclosed call, bracket or string ends with the file.
  for (const std::string_view bytes : {"execute_process(COMMAND x", "x([=[", "#[[", "a(\"", "f(((((("}) {
    EXPECT_FALSE(embedded_code("CMakeLists.txt", bytes).code.size() > 1) << bytes;
  }
}

TEST(ProgramKinds, ByNameOrFirstLine) {
  const std::tuple<std::string_view, std::string_view, std::optional<CodeKind>> cases[] = {
      {"PKGBUILD", "", CodeKind::shell},
      {"x.install", "", CodeKind::shell},
      {"tools/build.sh", "", CodeKind::shell},
      {"tools/run", "#!/bin/bash -e", CodeKind::shell},
      {"tools/run", "#!/usr/bin/env -S bash -x", CodeKind::shell},
      {"helper.py", "", CodeKind::python},
      {"helper", "#!/usr/bin/env python3.12", CodeKind::python},
      {"helper", "#!/usr/bin/env VAR=1 perl -w", CodeKind::perl},
      {"x.pm", "", CodeKind::perl},
      {"x.rb", "", CodeKind::ruby},
      {"x.mjs", "", CodeKind::node},
      {"x.cjs", "#!/usr/bin/node", CodeKind::node},
      {"x.sh.in", "", CodeKind::shell},
      {"main.c", "", std::nullopt},
      {"x.service", "", std::nullopt},
      {"README", "# shell notes", std::nullopt},
      {"x.txt", "#!/usr/bin/env", std::nullopt},
  };
  for (const auto& [path, first, kind] : cases)
    EXPECT_EQ(program_kind(path, first), kind) << path << " " << first;
  EXPECT_EQ(interpreter_of(CodeKind::perl), Interpreter::perl);
  EXPECT_EQ(interpreter_of(CodeKind::node), Interpreter::node);
  EXPECT_EQ(interpreter_of(CodeKind::shell), std::nullopt);
}

}  // namespace
}  // namespace zek
