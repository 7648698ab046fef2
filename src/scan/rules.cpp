/*
 * Judges each shell command of a package's recipe, helpers, install script and shipped files, and
 * reports the classes of finding it falls into. facts_of comes first: it notes at which command a
 * script writes each path. run_rules then passes one command through the functions in RULES, while
 * run_script_rules reports what belongs to no single command, the source entries and changes to
 * PATH. The rules keep no state of their own: they read the Command and the shared Facts and
 * answer through the report callback. CLASSES ties each Rule to its code, level and wording, and
 * is hashed into a version number.
 */
#include "scan/rules.h"

#include <algorithm>
#include <array>

#include "scan/words.h"

namespace zek::scan {

namespace {

using namespace std::literals;

// One row an id, in the order of Rule: the compiler keeps them together.
constexpr std::array<FindingClass, static_cast<size_t>(Rule::count)> CLASSES = {{
    {"fetched-code", FindingLevel::risky, "downloaded code run"},
    {"decoded-code", FindingLevel::risky, "decoded code run"},
    {"hidden-word", FindingLevel::risky, "a command spelled to hide what it is"},
    {"installer", FindingLevel::risky, "another ecosystem's installer fetching a package"},
    {"install-network", FindingLevel::risky, "the network from an install script"},
    {"install-code", FindingLevel::risky, "code run from a variable or a written file in an install script"},
    {"data-out", FindingLevel::risky, "data sent out or a hidden channel"},
    {"secrets", FindingLevel::risky, "secrets read"},
    {"persistence", FindingLevel::risky, "persistence or reach outside the package"},
    {"root-path", FindingLevel::risky, "a file the package installs that hands out root"},
    {"setuid-program", FindingLevel::risky, "a setuid shell or a program the package does not ship"},
    {"privilege", FindingLevel::risky, "root asked for in a recipe function"},
    {"campaign", FindingLevel::risky, "a known campaign's payload"},
    {"nul-byte", FindingLevel::risky, "a NUL byte, past which bash reads on"},
    {"program", FindingLevel::risky, "a program in the recipe's files"},
    {"unread", FindingLevel::risky, "could not be read whole"},
    {"odd-host", FindingLevel::note, "a source from a paste or temporary file host, or a bare IP address"},
    {"unchecked", FindingLevel::note, "a downloaded source whose checksum is SKIP"},
    {"setuid", FindingLevel::note, "a setuid or setgid mode"},
    {"plain-transfer", FindingLevel::note, "a source over plain http or ftp"},
    {"service", FindingLevel::note, "an install script that enables or starts a service"},
    {"download", FindingLevel::note, "a download outside source="},
    {"unreadable", FindingLevel::note, "too large or too deep to read"},
    {"more-findings", FindingLevel::note, "more findings"},
}};

// Bumped when a rule's function changes what it finds, the table aside.
constexpr int RULES_REVISION = 3;

// Words a recipe hiding what it runs would spell otherwise.
constexpr std::array WATCHED_WORDS = {
    "curl"sv, "wget"sv,   "aria2c"sv, "sh"sv,     "bash"sv,    "zsh"sv,   "dash"sv,      "ksh"sv,
    "eval"sv, "source"sv, "exec"sv,   "base64"sv, "base32"sv,  "xxd"sv,   "openssl"sv,   "nc"sv,
    "ncat"sv, "netcat"sv, "socat"sv,  "npm"sv,    "npx"sv,     "bun"sv,   "bunx"sv,      "pnpm"sv,
    "yarn"sv, "pip"sv,    "pip3"sv,   "python"sv, "python3"sv, "perl"sv,  "ruby"sv,      "node"sv,
    "php"sv,  "sudo"sv,   "doas"sv,   "su"sv,     "pkexec"sv,  "chmod"sv, "systemctl"sv, "crontab"sv,
    "gem"sv,  "cargo"sv,  "go"sv,     "deno"sv,   "awk"sv,     "xargs"sv, "timeout"sv,   "env"sv,
    "git"sv,  "ssh"sv,    "scp"sv,    "rsync"sv,  "tar"sv,     "dd"sv};

constexpr std::array CAMPAIGN_PAYLOADS = {"atomic-lockfile"sv, "js-digest"sv};

// Consulted by install_network alone, so `git` or `rsync` in a recipe's build function is not
// reported on account of this table.
constexpr std::array NETWORK_PROGRAMS = {
    "curl"sv, "wget"sv, "aria2c"sv, "nc"sv,    "ncat"sv, "netcat"sv, "socat"sv,
    "ssh"sv,  "scp"sv,  "sftp"sv,   "rsync"sv, "git"sv,  "dig"sv,    "nslookup"sv,
    "host"sv, "ping"sv, "telnet"sv, "ftp"sv,   "tftp"sv, "wget2"sv,  "drill"sv};

// Matched as parts of a word that in_home has already accepted. The leading slash ties each entry
// to the start of a path component: `${HOME}/.ssh/id_rsa` matches, `~/notes.ssh` does not.
constexpr std::array SECRETS = {"/.ssh"sv,
                                "/.gnupg"sv,
                                "/.aws"sv,
                                "/.config/gh"sv,
                                "/.mozilla/firefox"sv,
                                "/.config/google-chrome"sv,
                                "/.config/chromium"sv,
                                "/.config/BraveSoftware"sv,
                                "/.local/share/keyrings"sv,
                                "/.password-store"sv,
                                "/.netrc"sv,
                                "/.docker/config.json"sv,
                                "/.kube/config"sv,
                                "/.git-credentials"sv};
// A secret's folder given by itself beside the home folder (tar -C "$HOME" .ssh).
constexpr std::array SECRET_NAMES = {".ssh"sv,   ".gnupg"sv,          ".aws"sv, ".password-store"sv,
                                     ".netrc"sv, ".git-credentials"sv};

// Matched as parts of a path in a home folder. An entry is open at its end, so `/.bashrc` also
// covers `~/.bashrc.d/x`.
constexpr std::array HOME_PERSISTENCE = {"/.bashrc"sv,
                                         "/.bash_profile"sv,
                                         "/.profile"sv,
                                         "/.zshrc"sv,
                                         "/.zprofile"sv,
                                         "/.config/autostart"sv,
                                         "/.config/systemd/user"sv,
                                         "/.config/fish/config.fish"sv,
                                         "/.xprofile"sv,
                                         "/.xinitrc"sv,
                                         "/.makepkg.conf"sv,
                                         "/.config/pacman/makepkg.conf"sv,
                                         "/.bash_login"sv,
                                         "/.config/environment.d"sv,
                                         "/.pam_environment"sv};
// Matched as parts of an absolute path, open at the end: `/etc/cron` covers `/etc/crontab`,
// `/etc/cron.d` and `/etc/cron.daily`. Paths under $pkgdir never get this far, so a package may
// ship its own unit file.
constexpr std::array SYSTEM_PERSISTENCE = {
    "/etc/ld.so.preload"sv,  "/etc/sudoers"sv,       "/etc/cron"sv,           "/var/spool/cron"sv,
    "/etc/profile"sv,        "/etc/rc.local"sv,      "/etc/systemd/system"sv, "/usr/lib/systemd/system"sv,
    "/lib/systemd/system"sv, "/etc/xdg/autostart"sv, "/etc/bash.bashrc"sv,    "/etc/environment"sv,
    "/etc/makepkg.conf"sv,   "/etc/anacrontab"sv,    "/etc/zsh/zshrc"sv,      "/etc/zshenv"sv};
// Inside $pkgdir: installed by root, they hand out root or run at each login.
// (A package that replaces sudo ships /etc/sudoers itself: its drop-ins are
// what another package has no need of.)
constexpr std::array LOGIN_ENVIRONMENT = {"/etc/environment"sv, "/etc/profile.d/"sv, "/etc/bash.bashrc"sv,
                                          "/etc/profile"sv};
// Used in two ways: as a plain mention in a command's words or input text, and by sets_preload,
// which asks for a real assignment in a shipped file.
constexpr std::array PRELOADS = {"LD_PRELOAD"sv, "LD_LIBRARY_PATH"sv};
// Only compared with paths under $pkgdir. The slash at the end of `/etc/sudoers.d/` asks for
// something inside the folder, and `authorized_keys` has no folder at all, so it matches wherever
// the package puts it.
constexpr std::array ROOT_PATHS = {"/etc/ld.so.preload"sv, "/etc/sudoers.d/"sv, "/root/.ssh/"sv,
                                   "authorized_keys"sv};

// Programs that write to their last operand or a named file.
constexpr std::array COPIERS = {"cp"sv,    "mv"sv,  "install"sv, "ln"sv,
                                "rsync"sv, "tee"sv, "touch"sv,   "truncate"sv};

// Plain substring search, with no notion of path components. An empty entry in a table would match
// every text, so the tables must hold none.
template <class Table>
bool contains_any(std::string_view text, const Table& table) {
  return std::any_of(table.begin(), table.end(),
                     [&](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

// Looks for the variable's spelling, as nothing is expanded here, and anywhere in the word, so
// that an option with the path attached, such as `--root=${pkgdir}`, counts as well.
bool under_package(std::string_view path) {
  return path.find("${pkgdir}") != std::string_view::npos || path.find("$pkgdir") != std::string_view::npos;
}
// Callers use this to pass over a path, so a match here silences the secrets and persistence rules
// for that word.
bool under_build(std::string_view path) {
  return path.find("${srcdir}") != std::string_view::npos || path.find("$srcdir") != std::string_view::npos ||
         path.find("${startdir}") != std::string_view::npos;
}
// `~`, `/home/` and `/root/` count only at the start, which keeps `${pkgdir}/root/x` out; the
// variables count anywhere, so `--directory=${HOME}/x` is seen.
bool in_home(std::string_view path) {
  return path.starts_with("~") || path.find("${HOME}") != std::string_view::npos ||
         path.starts_with("/home/") || path.starts_with("/root/") ||
         path.find("${XDG_CONFIG_HOME}") != std::string_view::npos;
}
// A bare `::1` must be the whole word, because the same characters can end a longer IPv6 address;
// within a URL the brackets mark it off, so `[::1]` may stand anywhere.
bool loopback(std::string_view word) {
  return word.find("127.0.0.1") != std::string_view::npos ||
         word.find("localhost") != std::string_view::npos || word.find("[::1]") != std::string_view::npos ||
         word == "::1";
}
bool is_url(std::string_view word) {
  return word.find("http://") != std::string_view::npos || word.find("https://") != std::string_view::npos ||
         word.find("ftp://") != std::string_view::npos;
}
// Helpers count along with the recipe here, unlike in at_install_time, where a helper never
// qualifies.
bool recipe_function(const Facts& facts) {
  return facts.kind == FileKind::recipe || facts.kind == FileKind::helper;
}
// True for the whole install script. In a recipe it is true for code outside any function, which
// runs as soon as the PKGBUILD is sourced, and for pkgver(); a command in build() or package()
// gives false.
bool at_install_time(const Command& command, const Facts& facts) {
  return facts.kind == FileKind::install_script ||
         (facts.kind == FileKind::recipe && (command.function.empty() || command.function == "pkgver"));
}

// The files a command writes: its redirections, and what it copies to.
std::vector<std::string> written(const Command& command) {
  // Starts from the redirections and adds the targets a program names itself, so the result may
  // hold a path twice. Paths stay as written, variables included, which is why callers can test
  // them with under_package and in_home.
  std::vector<std::string> paths = command.writes;
  if (one_of(command.name, COPIERS)) {
    const std::vector<std::string> operands = command.operands();
    // These three write to every operand, not just the last: `tee a b` gives both a and b.
    if (command.name == "tee" || command.name == "touch" || command.name == "truncate") {
      paths.insert(paths.end(), operands.begin(), operands.end());
    } else if (!operands.empty()) {
      // For the others only the last operand is the target: `cp a b dir` gives dir.
      paths.push_back(operands.back());
      // `-t DIR` names the target ahead of the sources, so its value is added too. The bound `i +
      // 1` keeps a `-t` that ends the command from reading past the words.
      for (size_t i = 0; i + 1 < command.words.size(); ++i) {
        if (command.words[i] == "-t") paths.push_back(command.words[i + 1]);
      }
    }
  }
  // sed writes to its files only with -i, which may carry a suffix as in `-i.bak`. The first
  // operand is the sed script, so `sed -i s/a/b/ f g` gives f and g, and fewer than two operands
  // give nothing.
  if (command.name == "sed" && (command.has_arg("-i") || command.has_arg_starting("-i"))) {
    const std::vector<std::string> operands = command.operands();
    if (operands.size() >= 2) paths.insert(paths.end(), operands.begin() + 1, operands.end());
  }
  // dd names its output as `of=PATH`; dropping the three characters of `of=` leaves the path.
  if (command.name == "dd") {
    for (const auto& arg : command.words) {
      if (arg.starts_with("of=")) paths.push_back(arg.substr(3));
    }
  }
  return paths;
}

// ---- The rules: one function each -------------------------------------------------

void fetched_code(const Command& command, const Facts&, const Report& report) {
  // `runs` is a set of bits. A command whose code is of unknown origin is reported just like one
  // that runs fetched code, so doubt leads to a finding.
  if (command.runs & (fetched | unknown)) report(Rule::fetched_code, "");
}

// Tested apart from fetched_code: a command with both bits set gets both findings.
void decoded_code(const Command& command, const Facts&, const Report& report) {
  if (command.runs & decoded) report(Rule::decoded_code, "");
}

void hidden_word(const Command& command, const Facts&, const Report& report) {
  // With no hidden word the alternatives are not looked at either.
  if (command.hidden.empty()) return;
  if (one_of(command.hidden, WATCHED_WORDS) || is_shell(command.hidden) || is_interpreter(command.hidden)) {
    report(Rule::hidden_word, command.hidden);
    return;
  }
  // The other readings of the word are tried only when the main one matched nothing, and the first
  // match ends the search, so a command yields at most one finding, with the matching word as its
  // detail.
  for (const std::string& alternative : command.alternatives) {
    if (one_of(alternative, WATCHED_WORDS)) {
      report(Rule::hidden_word, alternative);
      return;
    }
  }
}

// Whether an ecosystem's installer fetches a package by its name from its
// registry, rather than installing the package's own sources.
bool fetches_by_name(const Command& command) {
  // Splits the operands into a verb and the rest: `npm install left-pad` gives the verb `install`
  // and the operands {left-pad}. The case for each program below then decides by the verb, and any
  // program without a case gives false.
  const std::string& name = command.name;
  std::vector<std::string> operands = command.operands();
  const std::string verb = operands.empty() ? "" : operands.front();
  if (!operands.empty()) operands.erase(operands.begin());
  // True when at least one word looks like a registry name and not like a local path, a variable,
  // an archive or an assignment: `left-pad` does, while `.`, `./lib`, `${srcdir}/x` and `x.tgz` do
  // not. An empty list gives false, so a bare `npm install` is not a fetch by name.
  const auto named = [&](const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
      return !word.starts_with(".") && !word.starts_with("/") && !word.starts_with("${") &&
             word.find(".whl") == std::string::npos && word.find(".tar") == std::string::npos &&
             word.find(".tgz") == std::string::npos && word.find(".gem") == std::string::npos &&
             word.find('=') == std::string::npos;
    });
  };
  // These have no verb: their first operand is the package itself. It was taken off `operands`
  // above, so the full list is asked for again.
  if (name == "npx" || name == "bunx" || name == "pnpx") return !command.operands().empty();
  if (name == "npm" || name == "pnpm" || name == "yarn" || name == "bun") {
    // These verbs run a package by its name, so they count whatever follows.
    if (verb == "x" || verb == "exec" || verb == "dlx") return true;
    // A global install counts even when no operand looks like a name.
    if (verb == "install" || verb == "i" || verb == "add" || verb == "global")
      return named(operands) || command.has_arg("-g") || command.has_arg("--global");
    return false;
  }
  // pip run as a module is known by its words, since the command's name is then python's.
  const bool pip = name == "pip" || name == "pip3" || name == "pipx" ||
                   (name.starts_with("python") && command.has_arg("-m") &&
                    (command.has_arg("pip") || command.has_arg("pipx")));
  // A virtual environment's own pip installs into that environment, in the build's folders.
  const bool own_environment =
      !command.path.starts_with("/usr") && command.path.find("/bin/") != std::string::npos;
  // With the path `venv/bin/pip` the test above holds, and the command is let through before its
  // operands are read.
  if (pip && own_environment) return false;
  if (pip) {
    // `install` is searched for among all the operands rather than taken from `verb`, because
    // other words can stand before it when pip runs as a module.
    std::vector<std::string> words = command.operands();
    const auto install = std::find(words.begin(), words.end(), "install");
    if (install == words.end()) return false;
    // Must stay ahead of the next test: --user puts files in the home folder, so it counts even
    // together with --no-deps or --root.
    if (command.has_arg("--user")) return true;
    // Options typical of installing an already built wheel into the package: no dependencies or
    // index to fetch from, or a root folder of its own.
    if (command.has_arg("--no-deps") || command.has_arg("--no-index") || command.has_arg_starting("--root"))
      return false;
    // Only the words after `install` can be packages; the ones before it would pass for names.
    return named(std::vector<std::string>(install + 1, words.end()));
  }
  if (name == "gem" && verb == "install") return !command.has_arg("--local") && named(operands);
  // --path installs from a local folder and --offline forbids the network, so neither fetches by
  // name.
  if (name == "cargo" && verb == "install")
    return !command.has_arg("--path") && !command.has_arg("--offline") && !command.has_arg("--frozen") &&
           named(operands);
  // For go the mark of a remote package is a version, as in `tool@latest`; `go install ./...`
  // builds the local sources and gives false.
  if (name == "go" && (verb == "install" || verb == "get"))
    return std::any_of(operands.begin(), operands.end(),
                       [](const std::string& word) { return word.find('@') != std::string::npos; });
  return false;
}

// A first filter, by name alone. A program added here also needs a case in fetches_by_name if it
// is to be reported outside install time.
bool an_installer(const Command& command) {
  static constexpr std::array INSTALLERS = {"npx"sv,  "bunx"sv,  "pnpx"sv, "npm"sv,  "pnpm"sv,
                                            "yarn"sv, "bun"sv,   "pip"sv,  "pip3"sv, "pipx"sv,
                                            "gem"sv,  "cargo"sv, "go"sv,   "uv"sv};
  if (one_of(command.name, INSTALLERS)) return true;
  return command.name.starts_with("python") && command.has_arg("-m") && command.has_arg("pip");
}

// Two standards. In code that runs at install time or when the recipe is read, any installing verb
// is reported, local or not. Elsewhere in a recipe or helper the command must fetch by name and
// not aim at $pkgdir. So `npm ci` is reported in an install script but not in build().
void installer(const Command& command, const Facts& facts, const Report& report) {
  if (!an_installer(command)) return;
  const std::vector<std::string> operands = command.operands();
  const std::string verb = operands.empty() ? "" : operands.front();
  // `install` is also searched for past the first operand, for the sake of `python -m pip
  // install`, where it need not come first.
  const bool installs = verb == "install" || verb == "i" || verb == "add" || verb == "ci" || verb == "get" ||
                        verb == "x" || verb == "exec" || verb == "dlx" || command.name == "npx" ||
                        command.name == "bunx" || command.name == "pnpx" ||
                        std::find(operands.begin(), operands.end(), "install") != operands.end();
  if (!installs) return;
  if (at_install_time(command, facts)) {
    report(Rule::installer, "");
    return;
  }
  if (facts.kind == FileKind::shipped) return;
  // Installing into $pkgdir is how a package is made, so it excuses the command. The raw arguments
  // are searched as well, because under_package does not know a spelling such as `${pkgdir%/}`.
  const bool for_package =
      std::any_of(command.words.begin(), command.words.end(),
                  [](const auto& arg) { return under_package(arg); }) ||
      std::any_of(command.raw_args.begin(), command.raw_args.end(),
                  [](const std::string& raw) { return raw.find("pkgdir") != std::string::npos; });
  if (fetches_by_name(command) && !for_package) report(Rule::installer, "");
}

void install_network(const Command& command, const Facts& facts, const Report& report) {
  if (facts.kind != FileKind::install_script) return;
  // The program's name is one sign; the two flags on the command cover network use that the name
  // does not show, such as that of an interpreter's program.
  if (one_of(command.name, NETWORK_PROGRAMS) || command.dev_net || command.program_network)
    report(Rule::install_network, "");
}

void install_code(const Command& command, const Facts& facts, const Report& report) {
  if (facts.kind != FileKind::install_script) return;
  // eval, source or a shell's -c of what the script cannot know before it runs.
  const bool evaluator = command.name == "eval" || command.name == "source" || command.name == ".";
  // A file the script itself wrote, then ran or sourced.
  std::string run = command.path;
  // A shell or an evaluator runs its first operand: for `sh /tmp/x` the file in question is
  // /tmp/x, while for a plain `/tmp/x` it is the command's own path.
  if ((is_shell(command.name) || evaluator) && !command.operands().empty()) run = command.operands().front();
  // Without a slash the word is a name looked up in PATH or a builtin, not a file whose writing
  // could be traced.
  if (!run.empty() && run.find('/') != std::string::npos) {
    // Only a write by an earlier command counts. The return keeps the test below from reporting
    // the same command twice.
    if (written_before(facts, run, command)) {
      report(Rule::install_code, "");
      return;
    }
  }
  // A variable or a command substitution is text not fixed in the script: `eval "${cmd}"` is
  // reported, `eval 'x=1'` is not.
  if (evaluator && std::any_of(command.words.begin(), command.words.end(), [](const auto& arg) {
        return (arg.find("${") != std::string::npos || arg.find("$(") != std::string::npos);
      }))
    report(Rule::install_code, "");
}

// Gathers the signs into `out`, takes back one harmless case, and reports at the end, so a command
// with several signs gives one finding.
void data_out(const Command& command, const Facts& facts, const Report& report) {
  bool out =
      command.name == "nc" || command.name == "ncat" || command.name == "netcat" || command.name == "socat" ||
      command.name == "torsocks" ||
      std::find(command.wrappers.begin(), command.wrappers.end(), "torsocks") != command.wrappers.end() ||
      std::find(command.wrappers.begin(), command.wrappers.end(), "proxychains") != command.wrappers.end() ||
      std::find(command.wrappers.begin(), command.wrappers.end(), "proxychains4") != command.wrappers.end() ||
      command.dev_net;
  // curl is usually a download, so it counts only with options that send data or go through a
  // proxy. The long ones match by prefix, which takes in `--data-binary` and `--form-string`.
  if (command.name == "curl") {
    for (const auto& arg : command.words) {
      if (arg == "-d" || arg.starts_with("--data") || arg == "-F" || arg.starts_with("--form") ||
          arg == "-T" || arg == "--upload-file" || arg.starts_with("--socks") || arg.starts_with("--proxy"))
        out = true;
    }
  }
  // Covers the data and file forms of both options, such as `--post-data` and `--post-file`.
  if (command.name == "wget" && (command.has_arg_starting("--post-") || command.has_arg_starting("--body-")))
    out = true;
  // Text that is only printed may mention such an address without using it; the tests above
  // concern the command itself and apply to messages as well.
  if (!command.in_message) {
    for (const auto& arg : command.words) {
      if ((arg.find(".onion") != std::string::npos || arg.starts_with("socks5") ||
           arg.find("/dev/tcp/") != std::string::npos || arg.find("/dev/udp/") != std::string::npos))
        out = true;
    }
  }
  // A port probed on this machine while the tests run is no channel out.
  if (out && command.function == "check" && facts.kind == FileKind::recipe && !command.dev_net &&
      std::any_of(command.words.begin(), command.words.end(),
                  [](const auto& arg) { return loopback(arg); }) &&
      std::none_of(command.words.begin(), command.words.end(),
                   [](const auto& arg) { return !loopback(arg) && is_url(arg); }))
    out = false;
  // By now `nc -z localhost 8080` in a recipe's check() has been taken back, but not a command
  // that also names a URL elsewhere or has `dev_net` set.
  if (out) report(Rule::data_out, "");
}

void secrets(const Command& command, const Facts&, const Report& report) {
  if (command.in_message) return;
  // The two flags gather evidence spread over separate words: in `tar -C "$HOME" .ssh` neither
  // word is a secret's path, but together they name one. They are weighed after the loop, so the
  // order of the words does not matter.
  bool home = false;
  bool secret_name = false;
  for (const auto& arg : command.words) {
    // A path in the package or the build folders belongs to the package, even when it ends in a
    // name such as `.netrc`.
    if (under_package(arg) || under_build(arg)) continue;
    if (in_home(arg)) home = true;
    if (in_home(arg) && contains_any(arg, SECRETS)) {
      report(Rule::secrets, "");
      return;
    }
    // No home folder is needed for these; matching by prefix also covers the backup copy
    // `/etc/shadow-`.
    if (arg.starts_with("/etc/shadow") || arg.starts_with("/etc/gshadow")) {
      report(Rule::secrets, "");
      return;
    }
    if (one_of(arg, SECRET_NAMES)) secret_name = true;
  }
  if (home && secret_name) report(Rule::secrets, "");
}

void persistence(const Command& command, const Facts& facts, const Report& report) {
  if (facts.kind == FileKind::shipped) return;
  for (const std::string& path : written(command)) {
    // Files staged in $pkgdir are left to root_path, which judges them by narrower tables.
    if (under_package(path) || under_build(path)) continue;
    if (in_home(path) && contains_any(path, HOME_PERSISTENCE)) {
      report(Rule::persistence, "");
      return;
    }
    // The leading slash is required, so a relative `build/etc/profile` in a working folder does
    // not count.
    if (path.starts_with("/") && contains_any(path, SYSTEM_PERSISTENCE)) {
      report(Rule::persistence, "");
      return;
    }
  }
  // An install script runs as root: any file it writes in a home folder is
  // one no user asked for.
  if (facts.kind == FileKind::install_script) {
    // Wider than the loop above: any path in a home folder will do, listed or not. It is reached
    // only when that loop reported nothing, so the written paths give one finding at most.
    for (const std::string& path : written(command)) {
      if (in_home(path)) {
        report(Rule::persistence, "");
        return;
      }
    }
  }
  // Every use but listing counts, since crontab otherwise replaces, edits or removes the table.
  if (command.name == "crontab" && !command.has_arg("-l")) report(Rule::persistence, "");
  // A user's unit enabled for every user of the machine is the package's own: a note.
  if (command.name == "systemctl" && command.has_arg("--user") && !command.has_arg("--global") &&
      (command.has_arg("enable") || command.has_arg("start") || command.has_arg("link")))
    report(Rule::persistence, "");
  // systemd-run hands its work to the service manager, so that work can outlive the script. It is
  // looked for both as the command and as a wrapper around another one.
  if (command.name == "systemd-run" ||
      std::find(command.wrappers.begin(), command.wrappers.end(), "systemd-run") != command.wrappers.end()) {
    if (command.function.empty() || facts.kind == FileKind::recipe) report(Rule::persistence, "");
  }
}

// Whether `text`, a shell file or an environment file, sets one of PRELOADS:
// `NAME=`, `NAME+=`, `export NAME=`, `export "NAME=..."`, or csh's `setenv
// NAME`, outside comments; a mention inside a quoted message is no setting.
bool sets_preload(std::string_view text) {
  // Tells whether a setting starts exactly at `at`. What follows the name decides: `LD_PRELOAD=/x`
  // is a setting, `LD_PRELOAD_X=1` is not. `at` may equal the text's size, when a quote is the
  // last character; substr then gives an empty view and does not throw.
  const auto sets_at = [&](size_t at) {
    for (const std::string_view name : PRELOADS) {
      if (text.substr(at, name.size()) != name) continue;
      const std::string_view after = text.substr(at + name.size());
      if (after.starts_with("=") || after.starts_with("+=")) return true;
      // csh puts a space, not `=`, between name and value, so the word before the name has to be
      // `setenv`.
      if (text.substr(0, at).ends_with("setenv ") && (after.empty() || after[0] == ' ' || after[0] == '\t'))
        return true;
    }
    return false;
  };
  // Keeps a longer name from matching by its tail: in `MY_LD_PRELOAD=x` the character before
  // `LD_PRELOAD` is `_`, so no word starts there.
  const auto word_start = [&](size_t at) {
    return at == 0 || std::string_view(" \t\n;&|(").find(text[at - 1]) != std::string_view::npos;
  };
  char quote = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    // Inside quotes only the closing quote matters, so `echo "use LD_PRELOAD=x"` is passed over.
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    // As in a shell, `#` opens a comment only at the start of a word; the one in `a#b` is ordinary
    // text.
    if (c == '#' && word_start(at)) {
      // Stops on the newline, so that the loop's step lands on the next line's first character.
      // std::min is needed when no newline follows: find then gives npos, which the loop's `++at`
      // would wrap to 0, and the scan would start over without end.
      at = std::min(text.find('\n', at), text.size());
      continue;
    }
    if (c == '\'' || c == '"') {
      // A quoted word that starts with the setting is one all the same.
      if (word_start(at) && sets_at(at + 1)) return true;
      quote = c;
      continue;
    }
    if (word_start(at) && sets_at(at)) return true;
  }
  return false;
}

// Whether `command` copies a file of the commit that sets one of PRELOADS
// (install, cp, cat into a redirection).
bool ships_preload(const Command& command, std::span<const RecipeFile> files) {
  static constexpr std::array FROM_FILES = {"cp"sv, "mv"sv, "install"sv, "ln"sv, "rsync"sv, "cat"sv};
  if (files.empty() || !one_of(command.name, FROM_FILES)) return false;
  std::vector<std::string> sources = command.operands();
  // cat's operands are all read; the others' last is the target, unless -t names it.
  const bool target_given = command.name == "cat" || std::find(command.words.begin(), command.words.end(),
                                                               "-t") != command.words.end();
  // In `install env.sh "$pkgdir/etc/profile.d/x.sh"` this drops the target and leaves env.sh to be
  // looked up.
  if (!target_given && !sources.empty()) sources.pop_back();
  for (const std::string& source : sources) {
    // Only last parts are compared, so `${srcdir}/env.sh` finds the commit's env.sh wherever it is
    // kept. Files of the same name in different folders are each tried.
    const std::string name = last_part(source);
    for (const RecipeFile& file : files) {
      if (last_part(file.path) == name && file.path != "PKGBUILD" && sets_preload(file.bytes)) return true;
    }
  }
  return false;
}

void root_path(const Command& command, const Facts& facts, const Report& report) {
  if (facts.kind == FileKind::shipped) return;
  // install -d makes a folder: no file is shipped there yet.
  const bool folder = command.name == "install" && command.has_arg_starting("-d");
  for (const std::string& path : written(command)) {
    // The reverse of persistence: only paths under $pkgdir matter here.
    if (!under_package(path) || folder) continue;
    if (contains_any(path, ROOT_PATHS)) {
      report(Rule::root_path, "");
      return;
    }
    // A login's environment that loads a library into every program: set
    // by the recipe's own words, or in a file of the commit it ships there.
    if (contains_any(path, LOGIN_ENVIRONMENT) &&
        (contains_any(command.input_text, PRELOADS) ||
         std::any_of(command.words.begin(), command.words.end(),
                     [](const auto& arg) { return contains_any(arg, PRELOADS); }) ||
         ships_preload(command, facts.files))) {
      report(Rule::root_path, "");
      return;
    }
  }
  // A setuid copy of a shell or an interpreter.
  if (command.name == "install" || command.name == "chmod") {
    // Mode and program may come in either order, so both are gathered over all the words and have
    // to be found together.
    bool setuid_mode = false;
    bool of_shell = false;
    for (const auto& arg : command.words) {
      std::string mode = arg;
      // Takes the mode off the option: in `-Dm4755` the `m` is at index 2, so the text from index
      // 3, `4755`, is left.
      if (mode.starts_with("-m") || mode.starts_with("-Dm")) mode = mode.substr(mode.find('m') + 1);
      if ((mode.size() == 4 && (mode[0] == '4' || mode[0] == '6' || mode[0] == '2')) ||
          mode.find("+s") != std::string::npos)
        setuid_mode = true;
      const std::string last = last_part(arg);
      // The path must start with `/`, which means the system's own shell. A package that ships one
      // writes `${pkgdir}/usr/bin/bash`, which does not match.
      if (arg.starts_with("/") && (is_shell(last) || is_interpreter(last))) of_shell = true;
    }
    if (setuid_mode && of_shell) report(Rule::root_path, "");
  }
}

void setuid_program(const Command& command, const Facts& facts, const Report& report) {
  if (facts.kind != FileKind::install_script) return;
  // A mode starting with 2, setgid alone, is not counted here, unlike in root_path and
  // setuid_note. setcap counts with any arguments, as capabilities grant parts of root's power.
  const bool setuid = (command.name == "chmod" &&
                       std::any_of(command.words.begin(), command.words.end(),
                                   [](const auto& arg) {
                                     return (arg.find("+s") != std::string::npos ||
                                             (arg.size() == 4 && ((arg)[0] == '4' || (arg)[0] == '6')));
                                   })) ||
                      command.name == "setcap";
  if (!setuid) return;
  // A program the script itself made: it is no file the package ships.
  for (const std::string& target : command.operands()) {
    // The operands take in chmod's mode too, which matches only if the script wrote a file of that
    // name.
    if (written_before(facts, target, command)) {
      report(Rule::setuid_program, "");
      return;
    }
  }
}

void privilege(const Command& command, const Facts& facts, const Report& report) {
  if (!recipe_function(facts)) return;
  static constexpr std::array ROOT = {"sudo"sv, "doas"sv, "su"sv, "pkexec"sv, "run0"sv};
  // In `sudo make install` the command may be make, with sudo kept among its wrappers, so both
  // places are searched.
  if (one_of(command.name, ROOT) || std::any_of(command.wrappers.begin(), command.wrappers.end(),
                                                [](const std::string& w) { return one_of(w, ROOT); }))
    report(Rule::privilege, "");
}

void campaign(const Command& command, const Facts&, const Report& report) {
  // A message that warns about such a name does not install it.
  if (command.in_message) return;
  for (const auto& arg : command.words) {
    if (contains_any(arg, CAMPAIGN_PAYLOADS)) {
      report(Rule::campaign, "");
      return;
    }
  }
}

void download_note(const Command& command, const Facts& facts, const Report& report) {
  if (facts.kind != FileKind::recipe) return;
  static constexpr std::array DOWNLOADERS = {"curl"sv, "wget"sv, "aria2c"sv};
  if (!one_of(command.name, DOWNLOADERS)) return;
  // pkgver()'s look-up of the latest version, piped to text tools.
  if (command.function == "pkgver" && command.in_pipeline) return;
  // Excused when no word is a URL elsewhere, which also holds for a command with no URL at all.
  if (command.function == "check" &&
      std::all_of(command.words.begin(), command.words.end(),
                  [](const auto& arg) { return !is_url(arg) || loopback(arg); }))
    return;
  report(Rule::download, "");
}

void setuid_note(const Command& command, const Facts& facts, const Report& report) {
  if (facts.kind == FileKind::shipped) return;
  if (command.name != "chmod" && command.name != "install") return;
  for (const auto& arg : command.words) {
    // Brings `-m4755` and `-Dm4755` down to `4755`; in `-m 4755` the mode is already a word by
    // itself.
    std::string mode = arg;
    if (mode.starts_with("-m")) mode = mode.substr(2);
    if (mode.starts_with("-Dm")) mode = mode.substr(3);
    // All four characters must be octal digits, so a version like `2.10` is no mode, and `0755`
    // fails on its first digit.
    const bool octal = mode.size() == 4 &&
                       std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; }) &&
                       (mode[0] == '4' || mode[0] == '2' || mode[0] == '6');
    // `g+s` is searched for anywhere, so `ug+s` and `u+s,g+s` match; a bare `+s` must be the whole
    // word, since it could be part of a file's name.
    if (octal || mode.find("u+s") != std::string::npos || mode.find("g+s") != std::string::npos ||
        mode == "+s") {
      report(Rule::setuid, "");
      return;
    }
  }
}

void service_note(const Command& command, const Facts& facts, const Report& report) {
  if (command.name != "systemctl") return;
  const bool enables = command.has_arg("enable") || command.has_arg("start") || command.has_arg("restart") ||
                       command.has_arg("reenable");
  if (!enables) return;
  // This test and the next cannot both hold, one needing --user absent and the other present, so a
  // command gives one note at most.
  if (facts.kind == FileKind::install_script && !command.has_arg("--user")) report(Rule::service, "");
  // The case that persistence leaves out: a user's unit enabled for everyone, noted in whatever
  // kind of file reaches this rule.
  if (command.has_arg("--user") && command.has_arg("--global")) report(Rule::service, "");
}

using RuleFunction = void (*)(const Command&, const Facts&, const Report&);

// Every rule over a command, in one list.
constexpr std::array RULES = {fetched_code,    decoded_code,  hidden_word,    installer,
                              install_network, install_code,  data_out,       secrets,
                              persistence,     root_path,     setuid_program, privilege,
                              campaign,        download_note, setuid_note,    service_note};

// A shipped file that no function runs is judged by what it would do if
// run: code fetched or decoded, hidden words, the network, secrets, payloads.
bool applies_to_shipped(Rule rule) {
  // The default is false: a new Rule stays silent for shipped files until it is listed here.
  switch (rule) {
    case Rule::fetched_code:
    case Rule::decoded_code:
    case Rule::hidden_word:
    case Rule::install_network:
    case Rule::data_out:
    case Rule::secrets:
    case Rule::campaign: return true;
    default: return false;
  }
}

// Mixes one string into a running hash, then a closing 0xff byte, which UTF-8 text never contains.
// Without that mark the pairs "ab","c" and "a","bc" would hash alike. The cast to unsigned char
// keeps the result the same on platforms where char is signed, and the unsigned product wraps by
// definition.
std::uint32_t fnv(std::uint32_t hash, std::string_view text) {
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return (hash ^ 0xffu) * 16777619u;
}

}  // namespace

// Indexes without a check, so `rule` must be a real rule, below Rule::count.
const FindingClass& class_of(Rule rule) { return CLASSES[static_cast<size_t>(rule)]; }

// The table is a constant that lives as long as the program, so the span never dangles.
std::span<const FindingClass> classes() { return CLASSES; }

// The inverse of class_of: a row's index is the Rule's value, so this holds only while the rows
// follow the enum's order. The code must match exactly; an unknown one gives nullopt.
std::optional<Rule> rule_named(std::string_view code) {
  for (size_t i = 0; i < CLASSES.size(); ++i) {
    if (CLASSES[i].rule == code) return static_cast<Rule>(i);
  }
  return std::nullopt;
}

// Chains the revision and then each row's fields through fnv, so a changed word or level, or a
// reordered table, gives another number.
std::uint32_t rules_version(std::span<const FindingClass> table, int revision) {
  std::uint32_t hash = fnv(2166136261u, std::to_string(revision));
  for (const FindingClass& row : table) {
    hash = fnv(hash, row.rule);
    // The level goes in as a word, so renumbering the enum does not change the version.
    hash = fnv(hash, row.level == FindingLevel::risky ? "risky" : "note");
    hash = fnv(hash, row.what);
  }
  return hash;
}

std::uint32_t current_rules_version() { return rules_version(CLASSES, RULES_REVISION); }

// Builds the index that written_before reads. emplace does not replace an entry, so the first
// write of a path stands: if commands 2 and 5 both write /tmp/x, 2 is kept, and command 3 running
// it counts as coming after.
Facts facts_of(FileKind kind, const Script& script, std::span<const RecipeFile> files) {
  Facts facts{kind, script, {}, files};
  for (size_t i = 0; i < script.commands.size(); ++i) {
    for (const std::string& path : written(script.commands[i])) facts.written_at.emplace(path, i);
  }
  return facts;
}

// Compares paths as text, so two spellings of the same file do not match.
bool written_before(const Facts& facts, const std::string& path, const Command& command) {
  const auto wrote = facts.written_at.find(path);
  if (wrote == facts.written_at.end()) return false;
  // The command's place comes from its address, so `command` must be an element of
  // facts.script.commands itself; for a copy the difference would mean nothing.
  const size_t place = static_cast<size_t>(&command - facts.script.commands.data());
  // Strictly less: a command that is itself the first to write the path does not count as coming
  // after it.
  return wrote->second < place;
}

namespace {

// The recipe's source entries: where each comes from, and whether it is
// checked.
void source_rules(const Facts& facts, const std::function<void(Rule, size_t line)>& report) {
  static constexpr std::array PASTE_HOSTS = {
      "pastebin.com"sv, "paste.ee"sv, "hastebin.com"sv, "ghostbin.com"sv, "transfer.sh"sv, "0x0.st"sv,
      "termbin.com"sv,  "ix.io"sv,    "file.io"sv,      "tmpfiles.org"sv, "paste.rs"sv,    "dpaste.com"sv};
  for (const SourceEntry& entry : facts.script.sources) {
    const size_t scheme = entry.url.find("://");
    // An entry without a scheme is a file kept beside the recipe, so it has no host to judge.
    if (scheme == std::string::npos) continue;
    std::string host = entry.url.substr(scheme + 3);
    // Cuts at the port, path, query or fragment: `host:8080/f.tar` leaves `host`.
    host = host.substr(0, host.find_first_of("/:?#"));
    const bool bare_ip = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= '0' && c <= '9') || c == '.';
    });
    if (bare_ip || one_of(host, PASTE_HOSTS)) report(Rule::odd_host, entry.line);
    const std::string_view url = entry.url;
    if (!entry.vcs && (url.starts_with("http://") || url.starts_with("ftp://")))
      report(Rule::plain_transfer, entry.line);
    // Detached signatures customarily have SKIP for a checksum, as they are verified by key. The
    // three tests are independent, so one entry can give several findings.
    if (!entry.vcs && entry.skip && !url.ends_with(".sig") && !url.ends_with(".asc") &&
        !url.ends_with(".sign"))
      report(Rule::unchecked, entry.line);
  }
}

}  // namespace

// These findings carry a line number of their own, as there is no command to attach them to.
void run_script_rules(const Facts& facts, const std::function<void(Rule, size_t line)>& report) {
  if (facts.kind == FileKind::recipe) source_rules(facts, report);
  // PATH led first to a folder the recipe puts programs into: each name
  // the build runs after it may be the recipe's own stand-in.
  if (facts.kind == FileKind::shipped) return;
  for (const size_t line : facts.script.path_to_own_programs) report(Rule::persistence, line);
}

// The filter for shipped files wraps the callback, so rules need not check for it themselves. It
// captures by reference and is valid only during this call. No rule stops the next, so one command
// can give several findings, in the order of RULES.
void run_rules(const Command& command, const Facts& facts, const Report& report) {
  const Report filtered = [&](Rule rule, std::string_view detail) {
    if (facts.kind == FileKind::shipped && !applies_to_shipped(rule)) return;
    report(rule, detail);
  };
  for (const RuleFunction rule : RULES) rule(command, facts, filtered);
}

}  // namespace zek::scan
