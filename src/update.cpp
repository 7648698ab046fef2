#include <cstdint>
#include <optional>

#include "aur.h"
#include "changes.h"
#include "operations.h"
#include "repo.h"
#include "report.h"
#include "store.h"
#include "toolbox.h"
#include "upstream.h"

namespace zek {

namespace {

enum class Upgrade : std::uint8_t { none, declined, built, failed };

void say_if_any(const std::optional<std::string>& line) {
  if (line.has_value()) print_err(*line);
}

// A package whose AUR repository has not moved, rebuilt when the upstream
// it follows has: the clone itself stays where it is.
Upgrade offer_rebuild(const std::string& name, const std::string& clone, Aur& aur, Tools& tools) {
  const UpstreamMoves moves = check_moving_sources(name, clone, aur);
  for (const std::string& line : moves.lines) print_err(line);
  if (!moves.moved) {
    // Nothing to build for: what is new is learned now. When a rebuild is
    // offered, the record waits for it, also on no.
    if (moves.learned) say_if_any(record_upstream(name, clone, moves.current));
    return Upgrade::none;
  }
  if (!tools.ask("Upgrade " + name + "? [Y/n] ")) return Upgrade::declined;
  tools.offer_missing_pgp_keys(name, clone);
  if (!tools.build(clone)) return Upgrade::failed;
  say_if_any(record_upstream(name, clone, moves.current));
  return Upgrade::built;
}

// Offers the upgrade that the fetched clone of `name` holds, if any, and
// builds it on yes. The branch moves only after a good build: a build that
// fails or is cut off leaves it behind, and the next run offers the upgrade
// again.
Result<Upgrade> offer_upgrade(const std::string& name, const std::string& clone, Repository repository,
                              Aur& aur, Tools& tools) {
  auto check = analyse_upstream(std::move(repository));
  if (!check) return check.error();
  if (!can_fast_forward(*check)) {
    if (!aur.follows_upstream()) return Upgrade::none;
    return offer_rebuild(name, clone, aur, tools);
  }

  auto changes = describe_upgrade(name, *check);
  if (!changes) return changes.error();
  for (const std::string& line : *changes) print_err(line);
  if (!tools.ask("Upgrade " + name + "? [Y/n] ")) {
    if (auto cleaned = clean_up_merge_state(*check); !cleaned) return cleaned.error();
    return Upgrade::declined;
  }
  if (auto checked_out = check_out_fetched(*check); !checked_out) return checked_out.error();
  tools.offer_missing_pgp_keys(name, clone);
  const UpstreamBuild upstream = prepare_upstream_build(name, clone, aur);
  for (const std::string& line : upstream.lines) print_err(line);
  if (!tools.build(clone)) return Upgrade::failed;
  if (upstream.record.has_value()) say_if_any(record_upstream(name, clone, *upstream.record));
  if (auto recorded = record_upgrade(*check); !recorded) return recorded.error();
  return Upgrade::built;
}

}  // namespace

Result<> update(Names names, const Cache& cache, Aur& aur, Tools& tools) {
  auto selection = packages_to_examine(names, cache);
  if (!selection) return selection.error();
  for (const std::string& name : selection->missing) print_err(name + " not installed\n");
  const std::vector<std::string>& packages = selection->names;

  // The network is slow and the rest is not: every fetch starts as early as
  // it may, while the packages are still taken one at a time, in order.
  aur.fetch_ahead(packages);
  std::vector<std::string> failed;
  for (size_t turn = 0; turn < packages.size(); ++turn) {
    const std::string& name = packages[turn];
    print_out("Checking " + name + "\n");
    // Names from the list are checked here, at their turn.
    if (auto checked = check_package_name(name); !checked) return checked;
    auto repository = aur.fetched(turn);
    if (!repository) return repository.error();
    auto upgrade = offer_upgrade(name, cache.clone_dir(name), std::move(*repository), aur, tools);
    if (!upgrade) return upgrade.error();
    if (*upgrade == Upgrade::failed) failed.push_back(name);
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
