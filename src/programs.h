// The programs zek runs, one function each: makepkg builds and installs in
// a clone folder, pacman lists what is installed, and pacman removes
// packages through the first of sudo, doas or su found on PATH; gpg says
// which of a package's signing keys the user's keyring lacks, and fetches
// them. The operations reach them through Tools (tools.h).
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "process.h"

namespace zek {

/// How a child on the terminal is run: as it is, or in the build's box.
using TerminalRunner = std::function<Result<ChildStatus>(const ChildCommand&)>;

/// Runs "makepkg -sri" in `clone_dir` on the terminal, through `runner`,
/// with "--asdeps" for a package built because another needs it.
/// Throws FatalStop when makepkg cannot be started.
ChildStatus run_makepkg(const std::string& clone_dir, bool as_dependency, const TerminalRunner& runner);

/// The standard output of "pacman -Q" as UTF-8 text.
Result<std::string> list_installed_packages();

/// Whether pacman says that `name` is not installed: "pacman -Q NAME" ran,
/// failed with status 1 and listed nothing. Not being able to tell is false.
bool pacman_says_not_installed(std::string_view name);

/// The entries of `dependencies` that "pacman -T" reports unsatisfied, in
/// its order. None asked, none run.
Result<std::vector<std::string>> unsatisfied_dependencies(const std::vector<std::string>& dependencies);
/// The entries of `dependencies` that the sync repositories can provide, in
/// their order: pacman finds a package for each ("pacman -Sddp -- DEP...",
/// asked again without the targets it said it did not find), so makepkg -s
/// can install them itself. None asked, none run.
Result<std::vector<std::string>> repositories_provide(const std::vector<std::string>& dependencies);
/// The machine's architecture, as pacman takes it for "Architecture = auto".
std::string machine_architecture();

/// The path of sudo, else doas, else su, along PATH.
Result<std::string> find_escalation_tool();

/// `text` in POSIX single quotes, safe to hand to a shell as one word.
std::string shell_quote(std::string_view text);
/// The argument vector that removes `names` through `tool` in one pacman
/// call: the sudo form ("pacman", "-Rns", names...) for a path mentioning
/// sudo or doas, otherwise the su form ("root", "-c", one command with each
/// name quoted).
std::vector<std::string> privileged_remove_argv(const std::string& tool, std::span<const std::string> names);
/// Whether `tool` is called in the su form.
bool uses_su_form(std::string_view tool);

/// Removes `names` with one pacman call through `tool` on the terminal;
/// prints nothing (the su form's notice is the caller's).
/// Throws FatalStop when the tool cannot be started.
ChildStatus run_privileged_remove(const std::string& tool, std::span<const std::string> names);

/// Whether gpg can be found on PATH (as makepkg is).
bool gpg_found();
/// Whether the user's keyring has the key: "gpg --list-keys FINGERPRINT"
/// succeeds. A gpg that cannot be started has no key.
bool keyring_has(const std::string& fingerprint);
/// Runs "gpg --recv-keys FINGERPRINT" on the terminal, with the user's
/// keyring and keyserver; whether it succeeded.
bool receive_pgp_key(const std::string& fingerprint);

/// The names of the installed packages, from "pacman -Q" (its first word of
/// each line).
Result<std::set<std::string>> installed_package_names();

}  // namespace zek
