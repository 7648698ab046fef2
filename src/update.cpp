#include "operations.h"
#include "report.h"
#include "repo.h"
#include "store.h"
#include "text.h"
#include "tools.h"

namespace zek {

namespace {

bool ask_upgrade(const std::string& name) {
  print_out("Upgrade " + name + "? [Y/n] ");
  const auto answer = read_answer();
  if (!answer) return false;
  const std::string lowered = to_lower(*answer);
  const std::string_view trimmed = trim_end(lowered);
  return trimmed.empty() || trimmed == "y" || trimmed == "yes";
}

}  // namespace

Result<> update(Names names, const std::string& cache_dir) {
  auto selection = packages_to_examine(names, cache_dir);
  if (!selection) return selection.error();
  for (const std::string& name : selection->missing) print_err(name + " not installed\n");

  std::vector<std::string> failed;
  for (const std::string& name : selection->names) {
    print_out("Checking " + name + "\n");
    // Names from the list are checked here, at their turn.
    if (auto checked = check_package_name(name); !checked) return checked;
    const std::string clone = clone_dir(cache_dir, name);
    for (const std::string& lock : remove_stale_git_locks(clone)) {
      print_err("Removed " + lock + ", left behind by an interrupted run\n");
    }
    auto check = check_upstream(clone);
    if (!check) return check.error();
    if (!can_fast_forward(*check)) continue;

    if (!ask_upgrade(name)) {
      if (auto cleaned = clean_up_merge_state(*check); !cleaned) return cleaned;
      continue;
    }
    // The branch moves only after a good build: a build that fails or is
    // cut off leaves it behind, and the next run offers the upgrade again.
    if (auto checked_out = check_out_fetched(*check); !checked_out) return checked_out;
    if (!run_makepkg(clone).succeeded()) {
      failed.push_back(name);
      continue;
    }
    if (auto recorded = record_upgrade(*check); !recorded) return recorded;
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
