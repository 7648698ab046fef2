// The operations' way to the package tools and to the user's answers: the
// questions they ask, makepkg, pacman and gpg, as one interface. SystemTools
// is the real form, over the programs themselves (programs.h) and the key
// offer (prompts.h); tests give the operations answers of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "box.h"
#include "error.h"
#include "process.h"

namespace zek {

class Tools {
 public:
  virtual ~Tools() = default;

  /// Writes `question` (ending in "[Y/n] ") on standard output and reads
  /// the answer: whether it is yes. An input already at its end is yes
  /// unless `end_of_input_is_yes` is false.
  virtual bool ask(const std::string& question, bool end_of_input_is_yes = true) = 0;
  /// Writes `question` (ending in "[y/N] ") and reads the answer: yes only
  /// for "y" or "yes"; an empty line and an input at its end are no.
  virtual bool confirm(const std::string& question) = 0;
  /// Shows `text` to read: through the user's pager when standard output is
  /// a terminal, else on standard output.
  virtual void show(const std::string& text) = 0;
  /// Before a build of `name` in `clone`: offers the signing keys of its
  /// sources that the user's keyring lacks.
  virtual void offer_missing_pgp_keys(const std::string& name, const std::string& clone) = 0;
  /// Runs the user's program (ZEK_HOOK: `program`, found already, and its
  /// argument vector `argv`) in `clone` on the terminal, with the
  /// NAME=VALUE entries of `environment` added to zek's; how it ended.
  virtual ChildStatus run_hook(const std::string& program, const std::vector<std::string>& argv,
                               const std::string& clone, const std::vector<std::string>& environment) = 0;
  /// Builds and installs the package in `clone` ("makepkg -sri" on the
  /// terminal; installed as a dependency when `as_dependency`); whether
  /// that succeeded.
  virtual bool build(const std::string& clone, bool as_dependency) = 0;
  /// What pacman lists as installed ("pacman -Q").
  virtual Result<std::string> installed_packages() = 0;
  /// The entries of `dependencies` that are not installed, in their order.
  virtual Result<std::vector<std::string>> unsatisfied(const std::vector<std::string>& dependencies) = 0;
  /// The entries of `dependencies` that the sync repositories can provide,
  /// in their order.
  virtual Result<std::vector<std::string>> in_repositories(const std::vector<std::string>& dependencies) = 0;
};

/// The real tools. Once an interrupt was caught (one the child met too, or
/// one still waiting to be caught: interrupted()), a child's end ends the
/// run: each call throws WorkStopped then, so that nothing is recorded for
/// that child's work.
/// Throws FatalStop when makepkg or the hook cannot be started, an answer
/// cannot be read or a line not written.
class SystemTools final : public Tools {
 public:
  /// `pager`: ZEK_PAGER or PAGER, as given (less without one); `less_set`:
  /// whether LESS is set (else the pager gets LESS=FRX).
  SystemTools(std::optional<std::string> pager, bool less_set, SandboxMode sandbox)
      : pager_(std::move(pager)), less_set_(less_set), box_(sandbox) {}

  /// For ZEK_SANDBOX=on: the AppError when builds cannot be boxed.
  Result<> require_box() { return box_.require(); }

  bool ask(const std::string& question, bool end_of_input_is_yes) override;
  bool confirm(const std::string& question) override;
  void show(const std::string& text) override;
  void offer_missing_pgp_keys(const std::string& name, const std::string& clone) override;
  /// A hook ended by SIGINT ends the run as Ctrl-C does, also when the
  /// signal did not come from the terminal.
  ChildStatus run_hook(const std::string& program, const std::vector<std::string>& argv,
                       const std::string& clone, const std::vector<std::string>& environment) override;
  bool build(const std::string& clone, bool as_dependency) override;
  Result<std::string> installed_packages() override;
  Result<std::vector<std::string>> unsatisfied(const std::vector<std::string>& dependencies) override;
  Result<std::vector<std::string>> in_repositories(const std::vector<std::string>& dependencies) override;

 private:
  std::optional<std::string> pager_;
  bool less_set_;
  BuildBox box_;
};

}  // namespace zek
