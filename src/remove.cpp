#include "operations.h"
#include "report.h"
#include "store.h"
#include "tools.h"

namespace zek {

Result<> remove(Names names, const Cache& cache) {
  auto tool = find_escalation_tool();
  if (!tool) return tool.error();
  auto list = open_tracked_list(cache);
  if (!list) return list.error();

  std::vector<std::string> failed;
  for (const std::string& name : names) {
    if (!is_tracked(list->text, name)) {
      print_err("Target: " + name + " not found.\n");
      continue;
    }
    if (uses_su_form(*tool)) print_out("Authorizing with su (root)\n");
    if (run_privileged_remove(*tool, name).succeeded()) {
      untrack_package(list->text, name);
    } else if (pacman_says_not_installed(name)) {
      // Removed behind zek's back, or by a run cut off before its save: the
      // name would otherwise stay tracked for good.
      untrack_package(list->text, name);
      print_err(name + " is not installed; no longer tracked\n");
    } else {
      failed.push_back(name);
    }
  }
  if (auto saved = save_tracked_list(std::move(*list)); !saved) return saved;
  if (!failed.empty()) return failed_names_error("Failed to remove: ", failed);
  return {};
}

}  // namespace zek
