/*
 * Builds the command lines of makepkg, pacman, gpg and the escalation tool, runs them, and turns
 * exit statuses and printed text into answers. Questions go through run_captured so that the
 * output can be read here; work the user watches goes to the terminal through run_interactive or
 * the caller's runner. A child that cannot be run becomes an AppError from the functions returning
 * Result, false from the yes-or-no ones, and a fatal stop from the build and the removal. No
 * answer is cached, so each call sees the system as it is then.
 */
#include "programs.h"

#include <sys/utsname.h>

#include "report.h"
#include "text.h"

namespace zek {

// Only a failure to run makepkg is fatal; a build that ran and failed comes back as its status,
// for the caller to judge.
ChildStatus run_makepkg(const std::string& clone_dir, bool as_dependency, const TerminalRunner& runner) {
  std::vector<std::string> argv = {"makepkg", "-sri"};
  if (as_dependency) argv.emplace_back("--asdeps");
  auto status = runner({"makepkg", std::move(argv), clone_dir});
  if (!status) fatal_stop("Failed to run makepkg.", status.error());
  return *status;
}

Result<std::string> list_installed_packages() {
  auto output = run_captured({"pacman", {"pacman", "-Q"}, {}});
  if (!output) return output.error();
  // The check is strict: one invalid byte fails the whole listing, and the error carries all the
  // bytes with the position where valid text ended.
  const Utf8Check check = check_utf8(output->out);
  if (!check.ok) {
    return AppError(TextDecodeError{std::vector<uint8_t>(output->out.begin(), output->out.end()),
                                    check.valid_up_to, check.error_len});
  }
  return std::move(output->out);
}

bool gpg_found() { return find_executable("gpg").has_value(); }

bool keyring_has(const std::string& fingerprint) {
  auto output = run_captured({"gpg", {"gpg", "--list-keys", fingerprint}, {}});
  return output && output->status.succeeded();
}

bool receive_pgp_key(const std::string& fingerprint) {
  auto status = run_interactive({"gpg", {"gpg", "--recv-keys", fingerprint}, {}});
  return status && status->succeeded();
}

bool pacman_says_not_installed(std::string_view name) {
  auto output = run_captured({"pacman", {"pacman", "-Q", std::string(name)}, {}});
  // remove() drops a package from the tracked list on a true answer, so every doubt has to come
  // out as false. The signal is tested first because an exit code means something only for a child
  // that exited by itself.
  return output && output->status.signal == 0 && output->status.exit_code == 1 && output->out.empty();
}

Result<std::set<std::string>> installed_package_names() {
  auto listed = list_installed_packages();
  if (!listed) return listed.error();
  std::set<std::string> names;
  for (const std::string_view line : split_lines(*listed)) {
    // "foo 1.2-1" has its first space at 3 and gives "foo"; a line without a space is taken whole,
    // since substr accepts npos as a length.
    if (const std::string_view name = line.substr(0, line.find(' ')); !name.empty()) names.emplace(name);
  }
  return names;
}

Result<std::vector<std::string>> unsatisfied_dependencies(const std::vector<std::string>& dependencies) {
  if (dependencies.empty()) return std::vector<std::string>{};
  // The "--" ends pacman's options, so a dependency starting with "-" is still read as a target.
  std::vector<std::string> argv = {"pacman", "-T", "--"};
  argv.insert(argv.end(), dependencies.begin(), dependencies.end());
  auto output = run_captured({"pacman", std::move(argv), {}});
  if (!output) return output.error();
  if (output->status.succeeded()) return std::vector<std::string>{};
  // 127 is pacman's answer for "some are missing"; anything else is a
  // failure of its own.
  if (output->status.signal != 0 || output->status.exit_code != 127) {
    return AppError("pacman -T failed: " + lossy_utf8(output->err));
  }
  std::vector<std::string> missing;
  const std::string listed = lossy_utf8(output->out);
  for (const std::string_view line : split_lines(listed)) {
    if (!line.empty()) missing.emplace_back(line);
  }
  return missing;
}

namespace {

// pacman's words are read: it must say them in English.
const std::vector<std::string> PACMAN_IN_ENGLISH = {"LC_ALL=C"};

// "pacman -Sddp -- DEP...": whether it found a package for every one, and
// the targets it said it did not find.
struct SyncAnswer {
  bool all_found = false;
  std::set<std::string> not_found;
};

Result<SyncAnswer> ask_sync_repositories(const std::vector<std::string>& dependencies) {
  // With -p pacman prints what it would install and installs nothing; -dd skips dependency checks,
  // so the answer concerns the named targets alone.
  std::vector<std::string> argv = {"pacman", "-Sddp", "--"};
  argv.insert(argv.end(), dependencies.begin(), dependencies.end());
  auto output = run_captured({"pacman", std::move(argv), {}}, PACMAN_IN_ENGLISH);
  if (!output) return output.error();
  SyncAnswer answer;
  answer.all_found = output->status.succeeded();
  constexpr std::string_view NOT_FOUND = "error: target not found: ";
  const std::string said = lossy_utf8(output->err);
  for (const std::string_view line : split_lines(said)) {
    // The rest of the line is kept as printed, because repositories_provide compares it with the
    // dependency strings exactly.
    if (line.starts_with(NOT_FOUND)) answer.not_found.emplace(line.substr(NOT_FOUND.size()));
  }
  return answer;
}

}  // namespace

Result<std::vector<std::string>> repositories_provide(const std::vector<std::string>& dependencies) {
  if (dependencies.empty()) return std::vector<std::string>{};
  auto first = ask_sync_repositories(dependencies);
  if (!first) return first.error();
  if (first->all_found) return dependencies;
  // pacman prints nothing for the others once one target is not found:
  // they are asked again without it. A failure that names no target
  // leaves none of them provided, as each asked alone would.
  std::vector<std::string> rest;
  // Asked for a, b and c with b not found, the second call gets a and c, and both are returned if
  // it succeeds.
  for (const std::string& dependency : dependencies) {
    if (!first->not_found.contains(dependency)) rest.push_back(dependency);
  }
  if (first->not_found.empty() || rest.empty()) return std::vector<std::string>{};
  auto second = ask_sync_repositories(rest);
  if (!second) return second.error();
  // There is no third call: if the second fails for whatever reason, none counts as provided.
  if (!second->all_found) return std::vector<std::string>{};
  return rest;
}

std::string machine_architecture() {
  struct utsname machine {};
  // A failed uname gives an empty string, not an error.
  if (uname(&machine) != 0) return {};
  return machine.machine;
}

Result<std::string> find_escalation_tool() {
  for (const std::string_view tool : {"sudo", "doas", "su"}) {
    if (auto path = find_executable(tool)) return lossy_utf8(*path);
  }
  return AppError("Could not find sudo, doas, or su on system");
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped apostrophe
      // added and the quote reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

bool uses_su_form(std::string_view tool) {
  // "/usr/bin/sudo" also contains "su", so the test looks for the absence of the two longer names.
  return tool.find("sudo") == std::string_view::npos && tool.find("doas") == std::string_view::npos;
}

std::vector<std::string> privileged_remove_argv(const std::string& tool, std::span<const std::string> names) {
  if (uses_su_form(tool)) {
    // su hands its -c string to a shell, hence one quoted command such as pacman -Rns 'a' 'b'; the
    // other form passes each name as its own argument, where quotes would become part of the name.
    std::string command = "pacman -Rns";
    for (const std::string& name : names) command += " " + shell_quote(name);
    return {tool, "root", "-c", command};
  }
  std::vector<std::string> argv = {tool, "pacman", "-Rns"};
  argv.insert(argv.end(), names.begin(), names.end());
  return argv;
}

ChildStatus run_privileged_remove(const std::string& tool, std::span<const std::string> names) {
  auto status = run_interactive({tool, privileged_remove_argv(tool, names), {}});
  if (!status) fatal_stop("Failed to run pacman", status.error());
  return *status;
}

}  // namespace zek
