#include <optional>
#include <set>
#include <string_view>

#include "ahead.h"
#include "answer.h"
#include "changes.h"
#include "mirror.h"
#include "progress.h"
#include "net.h"
#include "operations.h"
#include "prompts.h"
#include "report.h"
#include "repo.h"
#include "store.h"
#include "text.h"
#include "tools.h"

namespace zek {

namespace {

bool ask_upgrade(const std::string& name) {
  print_out("Upgrade " + name + "? [Y/n] ");
  return read_yes_answer();
}

// A clone fetched ahead of its turn. The stale git locks are removed just
// before the fetch, and reported at the package's turn.
struct Fetch {
  std::vector<std::string> removed_locks;
  std::optional<Result<Repository>> repository;  // absent: not fetched ahead
  bool left_to_mirror = false;  // not fetched: the AUR was silent by then
};

// Fetches the clone of each package the first time its name comes up;
// names that are refused at their turn are never fetched.
std::vector<bool> names_to_fetch(const std::vector<std::string>& names) {
  std::vector<bool> wanted(names.size(), false);
  std::set<std::string_view> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    wanted[i] = check_package_name(names[i]).ok() && seen.insert(names[i]).second;
  }
  return wanted;
}

}  // namespace

Result<> update(Names names, const Cache& cache) {
  Mirror mirror(read_mirror_setting(), [&] { return cache.make_temp_dir(); });
  auto selection = packages_to_examine(names, cache);
  if (!selection) return selection.error();
  for (const std::string& name : selection->missing) print_err(name + " not installed\n");
  const std::vector<std::string>& packages = selection->names;

  // The network is slow and the rest is not: every fetch starts as early as
  // it may, while the packages are still taken one at a time, in order.
  const std::vector<bool> wanted = names_to_fetch(packages);
  WorkAhead<Fetch> ahead(packages.size(), FETCH_JOBS, [&](size_t i) {
    Fetch fetch;
    if (!wanted[i]) return fetch;
    const std::string clone = cache.clone_dir(packages[i]);
    fetch.removed_locks = remove_stale_git_locks(clone);
    if (mirror.aur_silent()) {
      fetch.left_to_mirror = true;
      return fetch;
    }
    fetch.repository = fetch_upstream(clone);
    if (!*fetch.repository) mirror.note_failure(fetch.repository->error());
    return fetch;
  }, refuse_connections);

  // The clone of packages[i] brought up to date from the mirror, with the
  // branches of every package still to come fetched together; failing
  // that, the AUR's failure stands.
  const auto fetch_from_mirror = [&](size_t i, const AppError& aur_failure) -> Result<Repository> {
    std::vector<std::string> rest;
    for (size_t j = i; j < packages.size(); ++j) {
      if (wanted[j]) rest.push_back(packages[j]);
    }
    {
      const ProgressShown progress;
      if (!mirror.fetch(rest)) return aur_failure;
    }
    if (auto notice = mirror.take_notice()) print_err(*notice);
    const std::string clone = cache.clone_dir(packages[i]);
    if (!mirror.branch(packages[i]) || !mirror.deliver(packages[i], clone)) return aur_failure;
    return open_clone(clone);
  };

  std::vector<std::string> failed;
  for (size_t i = 0; i < packages.size(); ++i) {
    const std::string& name = packages[i];
    print_out("Checking " + name + "\n");
    // Names from the list are checked here, at their turn.
    if (auto checked = check_package_name(name); !checked) return checked;
    const std::string clone = cache.clone_dir(name);
    Fetch fetch = [&] {
      const ProgressShown progress;
      return ahead.take(i);
    }();
    for (const std::string& lock : fetch.removed_locks) {
      print_err("Removed " + lock + ", left behind by an interrupted run\n");
    }
    // A name met again was fetched at its first turn.
    std::optional<Result<Repository>>& fetched = fetch.repository;
    auto repository = fetch.left_to_mirror ? fetch_from_mirror(i, mirror.aur_error())
                      : fetched.has_value() ? std::move(fetched).value()
                                            : open_clone(clone);
    if (!repository && !fetch.left_to_mirror && mirror.note_failure(repository.error())) {
      repository = fetch_from_mirror(i, repository.error());
    }
    if (!repository) return repository.error();
    auto check = analyse_upstream(std::move(*repository));
    if (!check) return check.error();
    if (!can_fast_forward(*check)) continue;

    auto changes = describe_upgrade(name, *check);
    if (!changes) return changes.error();
    for (const std::string& line : *changes) print_err(line);
    if (!ask_upgrade(name)) {
      if (auto cleaned = clean_up_merge_state(*check); !cleaned) return cleaned;
      continue;
    }
    // The branch moves only after a good build: a build that fails or is
    // cut off leaves it behind, and the next run offers the upgrade again.
    if (auto checked_out = check_out_fetched(*check); !checked_out) return checked_out;
    offer_missing_pgp_keys(name, clone);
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
