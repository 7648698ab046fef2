/*
 * Carries out the operations' questions, paging, hook runs, builds and package queries through the
 * terminal and child programs. The calls that start a child share one order: the child runs to its
 * end, check_stop looks for an interrupt, and only then does the result go back. An interrupt
 * therefore leaves as a thrown WorkStopped before the caller can act on the outcome.
 */
#include "tools.h"

#include <unistd.h>

#include <csignal>

#include "answer.h"
#include "interrupts.h"
#include "process.h"
#include "programs.h"
#include "prompts.h"
#include "report.h"
#include "text.h"

namespace zek {

namespace {

void check_stop() {
  if (interrupted()) throw WorkStopped{};
}

}  // namespace

bool SystemTools::ask(const std::string& question, bool end_of_input_is_yes) {
  print_out(question);
  return read_yes_answer(end_of_input_is_yes);
}

bool SystemTools::confirm(const std::string& question) {
  print_out(question);
  return read_confirmation();
}

void SystemTools::show(const std::string& text) {
  if (isatty(STDOUT_FILENO) != 1) {
    print_out(text);
    return;
  }
  // Split at spaces, never through a shell, and found on PATH as makepkg is.
  ChildCommand pager;
  pager.argv = split_at_spaces(pager_.value_or("less"));
  // The default covers only an absent pager; a value of spaces alone splits into no words, so
  // emptiness is tested before argv[0] is read.
  if (pager.argv.empty() || !find_program(pager.argv[0]).has_value()) {
    print_out(text);
    return;
  }
  pager.program = pager.argv[0];
  std::vector<std::string> environment;
  if (!less_set_) environment.emplace_back("LESS=FRX");
  const auto paged = run_with_input(pager, text, environment);
  // Comes before the fallback, so that an interrupted pager is not followed by the whole text.
  check_stop();
  if (!paged) print_out(text);
}

void SystemTools::offer_missing_pgp_keys(const std::string& name, const std::string& clone) {
  // The qualifier selects the free function; unqualified, the name would find this member.
  zek::offer_missing_pgp_keys(name, clone);
  check_stop();
}

ChildStatus SystemTools::run_hook(const std::string& program, const std::vector<std::string>& argv,
                                  const std::string& clone, const std::vector<std::string>& environment) {
  auto status = run_interactive({program, argv, clone}, environment);
  if (!status) fatal_stop("Failed to run ZEK_HOOK.", status.error());
  // Sent to zek itself, the signal is caught as the terminal's would be.
  if (status->signal == SIGINT && !interrupted()) kill(getpid(), SIGINT);
  check_stop();
  return *status;
}

bool SystemTools::build(const std::string& clone, bool as_dependency) {
  // The clone folder is named after the package base.
  const std::string name = clone.substr(clone.rfind('/') + 1);
  // For a clone at "/x/foo" the name is "foo"; without a slash, npos + 1 wraps to 0 and the whole
  // path is taken.
  const bool built = run_makepkg(clone, as_dependency, [&](const ChildCommand& makepkg) {
                       return box_.run(makepkg, name);
                     }).succeeded();
  check_stop();
  return built;
}

Result<std::string> SystemTools::installed_packages() {
  auto listed = list_installed_packages();
  check_stop();
  return listed;
}

Result<std::vector<std::string>> SystemTools::unsatisfied(const std::vector<std::string>& dependencies) {
  auto missing = unsatisfied_dependencies(dependencies);
  check_stop();
  return missing;
}

Result<std::vector<std::string>> SystemTools::in_repositories(const std::vector<std::string>& dependencies) {
  auto provided = repositories_provide(dependencies);
  check_stop();
  return provided;
}

}  // namespace zek
