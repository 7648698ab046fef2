#include <cstdint>
#include <ctime>
#include <optional>

#include "build.h"
#include "changes.h"
#include "clone_state.h"
#include "operations.h"
#include "repo.h"
#include "report.h"
#include "store.h"
#include "upstream.h"

namespace zek {

namespace {

enum class Upgrade : std::uint8_t { none, declined, built, failed };

Upgrade upgrade_of(BuildOutcome outcome) {
  return outcome == BuildOutcome::built ? Upgrade::built : Upgrade::failed;
}

// A package whose AUR repository has not moved, rebuilt when the upstream
// it follows has: the clone itself stays where it is.
Result<Upgrade> offer_rebuild(const std::string& name, const std::string& clone, const BuildRun& run) {
  const UpstreamMoves moves = check_moving_sources(name, clone, run.aur);
  say(moves.notes, Tone::about);
  if (!moves.moved) {
    // Nothing to build for: what is new is learned now. When a rebuild is
    // offered, the record waits for it, also on no.
    if (moves.learned) say(write_upstream_record(name, clone, moves.current), Tone::about);
    return Upgrade::none;
  }
  auto outcome = build_package({.name = name,
                                .clone = clone,
                                .upstream = moves.current,
                                .question = "Upgrade " + name + "? [Y/n] ",
                                .rebuild = true},
                               run);
  if (!outcome) return outcome.error();
  if (*outcome == BuildOutcome::not_built) return Upgrade::declined;
  return upgrade_of(*outcome);
}

// Offers the upgrade that the fetched clone of `name` holds, if any, and
// builds it on yes. The branch moves only after a good build: a build that
// fails or is cut off leaves it behind, and the next run offers the upgrade
// again.
Result<Upgrade> offer_upgrade(const std::string& name, const std::string& clone, FetchedClone check,
                              const Standing& standing, size_t turn, const BuildRun& run) {
  if (!can_fast_forward(check)) {
    if (!run.settings.devel) return Upgrade::none;
    return offer_rebuild(name, clone, run);
  }
  // A change younger than the user's cooldown waits: a hijacked package is
  // usually found and taken down within days.
  if (run.settings.min_age_days > 0) {
    if (auto line = held_back(name, standing, run.settings.min_age_days, std::time(nullptr))) {
      print_err(*line, Tone::about);
      if (auto cleaned = clean_up_merge_state(check); !cleaned) return cleaned.error();
      return Upgrade::none;
    }
  }

  auto changes = describe_upgrade(name, check);
  if (!changes) return changes.error();
  say(*changes, Tone::about);
  auto outcome =
      build_package({.name = name,
                     .clone = clone,
                     .question = "Upgrade " + name + "? [Y/n] ",
                     .commit = *git_annotated_commit_id(check.fetched.get()),
                     .diff_from_master = true,
                     .repository = check.repository.get(),
                     .findings = run.aur.findings_ahead(turn, *git_annotated_commit_id(check.fetched.get())),
                     .prepare = [&] { return check_out_fetched(check); },
                     .restore = [&] { return check_out_head(check); }},
                    run);
  if (!outcome) return outcome.error();
  if (*outcome == BuildOutcome::not_built) {
    if (auto cleaned = clean_up_merge_state(check); !cleaned) return cleaned.error();
    return Upgrade::declined;
  }
  if (*outcome != BuildOutcome::built) return upgrade_of(*outcome);
  if (auto recorded = record_upgrade(check); !recorded) return recorded.error();
  return Upgrade::built;
}

}  // namespace

Result<> update(Names names, const Cache& cache, const Settings& settings, Aur& aur, Tools& tools) {
  const BuildRun run{cache, settings, aur, tools};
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
    const std::string clone = cache.clone_dir(name);
    const Standing standing = aur.standing(turn);
    say(trust_notes(name, standing, read_index_record(clone)), Tone::trust);
    auto repository = aur.fetched(turn);
    if (!repository) return repository.error();
    auto check = analyse_fetched(std::move(*repository));
    if (!check) return check.error();
    // A base none of whose old names the index knows may only have renamed
    // its packages: what its fetch brought tells.
    if (gone_from_aur(standing, can_fast_forward(*check))) print_err(gone_note(name), Tone::trust);
    auto upgrade = offer_upgrade(name, clone, std::move(*check), standing, turn, run);
    if (!upgrade) return upgrade.error();
    if (*upgrade == Upgrade::failed) failed.push_back(name);
    // The maintainer is taken as it is after each build, so that a change
    // is said until then.
    if (*upgrade == Upgrade::built) {
      const IndexRecord record = read_index_record(clone);
      say(keep_index_record(name, clone, record, record_after_build(record, standing)), Tone::about);
    }
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
