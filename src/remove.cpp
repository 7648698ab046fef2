#include <algorithm>
#include <optional>

#include "operations.h"
#include "programs.h"
#include "report.h"
#include "srcinfo.h"
#include "store.h"

namespace zek {

namespace {

// The pkgname values of the .SRCINFO in `base`'s clone; nothing without a
// clone, a .SRCINFO, or one that can be read.
std::optional<std::vector<std::string>> clone_members(const Cache& cache, const std::string& base) {
  const std::string srcinfo = join_path(cache.clone_dir(base), SRCINFO_NAME);
  if (!path_exists(srcinfo)) return std::nullopt;
  auto members = read_srcinfo_package_names(srcinfo);
  if (!members) return std::nullopt;
  return std::move(*members);
}

// The packages that removing the tracked `name` takes away. One package base
// can build several packages (a split package): when its clone has a
// .SRCINFO, those of its pkgname values that pacman lists as installed.
// Nothing when there is no clone or no readable .SRCINFO: then the name
// itself is removed, as always.
Result<std::optional<std::vector<std::string>>> installed_members(const Cache& cache,
                                                                  const std::string& name) {
  auto members = clone_members(cache, name);
  if (!members) return std::optional<std::vector<std::string>>();
  auto installed = installed_package_names();
  if (!installed) return installed.error();
  std::vector<std::string> found;
  for (std::string& member : *members) {
    // A name from the clone reaches pacman: never one it would take for an
    // option.
    if (check_package_name(member).ok() && installed->contains(member)) found.push_back(std::move(member));
  }
  return std::optional(std::move(found));
}

// The tracked package bases whose clone's .SRCINFO names `name` among
// its packages, in the list's order.
std::vector<std::string> bases_building(const Cache& cache, std::string_view list_text,
                                        const std::string& name) {
  std::vector<std::string> bases;
  for (const std::string& base : tracked_names(list_text)) {
    if (!check_package_name(base).ok()) continue;
    const auto members = clone_members(cache, base);
    if (members && std::ranges::find(*members, name) != members->end()) bases.push_back(base);
  }
  return bases;
}

// "A and B", or "A, B and C".
std::string joined_with_and(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text.append(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ").append(names[i]);
  }
  return text;
}

// Removes `member`, one package of the tracked split base `base`; the base
// is untracked once none of its packages is installed. Whether it went.
Result<bool> remove_member(const std::string& tool, const Cache& cache, TrackedList& list,
                           const std::string& member, const std::string& base) {
  if (uses_su_form(tool)) print_out("Authorizing with su (root)\n");
  const bool removed = run_privileged_remove(tool, std::span(&member, 1)).succeeded();
  if (!removed && !pacman_says_not_installed(member)) return false;
  auto left = installed_members(cache, base);
  if (!left) return left.error();
  const std::optional<std::vector<std::string>>& listed = *left;
  if (listed.has_value() && listed->empty()) {
    untrack_package(list.text, base);
    if (!removed) print_err(base + " is not installed; no longer tracked\n");
    return true;
  }
  // Not installed, but other packages of the base are: nothing was removed.
  return removed;
}

// pacman -Rns takes along the dependencies that nothing else needs, AUR
// packages built for another among them: every tracked base none of whose
// packages pacman still lists is untracked. A listing that cannot be had
// leaves the list as it is.
void untrack_removed(const Cache& cache, TrackedList& list) {
  auto installed = installed_package_names();
  if (!installed) return;
  for (const std::string& base : tracked_names(list.text)) {
    std::vector<std::string> packages{base};
    if (check_package_name(base).ok()) {
      if (auto members = clone_members(cache, base); members && !members->empty())
        packages = std::move(*members);
    }
    if (std::ranges::none_of(packages,
                             [&](const std::string& package) { return installed->contains(package); })) {
      untrack_package(list.text, base);
      print_err(base + " is not installed; no longer tracked\n");
    }
  }
}

}  // namespace

Result<> remove(Names names, const Cache& cache) {
  auto tool = find_escalation_tool();
  if (!tool) return tool.error();
  auto list = open_tracked_list(cache);
  if (!list) return list.error();

  std::vector<std::string> failed;
  bool removed_any = false;
  for (const std::string& name : names) {
    if (!is_tracked(list->text, name)) {
      // The name pacman knows, of a split package zek tracks by its base.
      const std::vector<std::string> bases = bases_building(cache, list->text, name);
      if (bases.size() > 1) {
        print_err(name + ": part of " + joined_with_and(bases) + "; remove one of those\n");
      } else if (bases.size() == 1) {
        auto removed = remove_member(*tool, cache, *list, name, bases.front());
        if (!removed) return removed.error();
        if (!*removed) failed.push_back(name);
        removed_any = removed_any || *removed;
      } else {
        print_err("Target: " + name + " not found.\n");
      }
      continue;
    }
    auto members = installed_members(cache, name);
    if (!members) return members.error();
    const std::optional<std::vector<std::string>>& listed = *members;
    const bool from_srcinfo = listed.has_value();
    if (listed.has_value() && listed->empty()) {
      untrack_package(list->text, name);
      print_err(name + " is not installed; no longer tracked\n");
      continue;
    }
    const std::vector<std::string> targets = listed.has_value() ? *listed : std::vector<std::string>{name};
    if (uses_su_form(*tool)) print_out("Authorizing with su (root)\n");
    if (run_privileged_remove(*tool, targets).succeeded()) {
      untrack_package(list->text, name);
      removed_any = true;
    } else if (!from_srcinfo && pacman_says_not_installed(name)) {
      // Removed behind zek's back, or by a run cut off before its save: the
      // name would otherwise stay tracked for good.
      untrack_package(list->text, name);
      print_err(name + " is not installed; no longer tracked\n");
    } else {
      failed.push_back(name);
    }
  }
  if (removed_any) untrack_removed(cache, *list);
  if (auto saved = save_tracked_list(std::move(*list)); !saved) return saved;
  if (!failed.empty()) return failed_names_error("Failed to remove: ", failed);
  return {};
}

}  // namespace zek
