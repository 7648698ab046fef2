#include "tools.h"

#include "answer.h"
#include "interrupts.h"
#include "programs.h"
#include "prompts.h"
#include "report.h"

namespace zek {

namespace {

void check_stop() {
  if (interrupted()) throw WorkStopped{};
}

}  // namespace

bool SystemTools::ask(const std::string& question) {
  print_out(question);
  return read_yes_answer();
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
