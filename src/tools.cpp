#include "tools.h"

#include <unistd.h>

#include <algorithm>

#include "answer.h"
#include "interrupts.h"
#include "process.h"
#include "programs.h"
#include "prompts.h"
#include "report.h"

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
  const std::string line = pager_.value_or("less");
  for (size_t start = 0; start < line.size();) {
    const size_t space = std::min(line.find(' ', start), line.size());
    if (space > start) pager.argv.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  const bool found = !pager.argv.empty() && (pager.argv[0].find('/') != std::string::npos
                                                 ? access(pager.argv[0].c_str(), X_OK) == 0
                                                 : find_executable(pager.argv[0]).has_value());
  if (!found) {
    print_out(text);
    return;
  }
  pager.program = pager.argv[0];
  std::vector<std::string> environment;
  if (!less_set_) environment.emplace_back("LESS=FRX");
  const auto paged = run_with_input(pager, text, environment);
  check_stop();
  if (!paged) print_out(text);
}

void SystemTools::offer_missing_pgp_keys(const std::string& name, const std::string& clone) {
  zek::offer_missing_pgp_keys(name, clone);
  check_stop();
}

bool SystemTools::build(const std::string& clone) {
  const bool built = run_makepkg(clone).succeeded();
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

Result<bool> SystemTools::in_repositories(const std::string& dependency) {
  auto provided = repositories_provide(dependency);
  check_stop();
  return provided;
}

}  // namespace zek
