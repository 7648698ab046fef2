#include "aur_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "clone_state.h"
#include "programs.h"
#include "progress.h"
#include "repo.h"
#include "report.h"
#include "review.h"
#include "srcinfo.h"

namespace zek {

namespace {

AppError download_failure(const std::string& name) { return AppError("Failed to download target: " + name); }

}  // namespace

AurClient::AurClient(const Cache& cache, AurTransport& transport, Options options, std::stop_token stop)
    : cache_(cache),
      transport_(transport),
      options_(options),
      arch_(machine_architecture()),
      stop_(std::move(stop)),
      fallback_(options.mirror) {}

// The pools end first (their work still running is cut off), then the rest.
AurClient::~AurClient() = default;

void AurClient::check_stop() const {
  if (stop_.stop_requested()) throw WorkStopped{};
}

void AurClient::say_notices() {
  for (const std::string& notice : fallback_.take_notices()) print_err(notice, Tone::notice);
}

Result<> AurClient::fetch_branches(std::span<const std::string> names) {
  const std::vector<std::string> branches = fallback_.branches_to_fetch(names);
  if (branches.empty()) return {};
  auto fetched = transport_.fetch_branches(branches);
  if (fetched) {
    fallback_.mirror_used();
  } else {
    mirror_failed_ = true;
  }
  return fetched;
}

template <class Answer>
std::optional<Answer> AurClient::index_answer(std::variant<Answer, IndexFailure> answer) {
  check_stop();
  if (auto* failure = std::get_if<IndexFailure>(&answer)) {
    fallback_.index_failed(*failure);
    say_notices();
    return std::nullopt;
  }
  say_notices();
  return std::move(std::get<Answer>(answer));
}

// ---- Clones in the cache ---------------------------------------------------

// A clone staged in `staging` enters the cache whole, by one rename, and
// only when it is a package.
Result<bool> AurClient::place_clone(TempDir& staging, const std::string& staged,
                                    const std::string& clone) const {
  if (!has_pkgbuild(staged)) {
    if (auto removed = staging.remove(); !removed) return removed.error();
    return false;
  }
  if (::rename(staged.c_str(), clone.c_str()) != 0) return IoError::os(errno);
  if (auto removed = staging.remove(); !removed) return removed.error();
  return true;
}

AurClient::CloneAttempt AurClient::clone_from_aur(const std::string& name) {
  CloneAttempt attempt;
  const std::string clone = cache_.clone_dir(name);
  if (path_exists(clone)) {
    attempt.placed = true;
    return attempt;
  }
  if (fallback_.aur_silent()) {
    attempt.left_to_mirror = true;
    return attempt;
  }
  auto staging = make_temp_dir();
  if (!staging) {
    attempt.placed = staging.error();
    return attempt;
  }
  const std::string staged = join_path(staging->path(), name);
  if (auto cloned = transport_.clone_package(name, staged); !cloned) {
    fallback_.note_failure(cloned.error());
    attempt.aur_failure = std::move(cloned.error());
    return attempt;
  }
  attempt.placed = place_clone(*staging, staged, clone);
  return attempt;
}

// Should the mirror fail too, the AUR's failure stands, said as one line.
Result<bool> AurClient::clone_from_mirror(const std::string& name) {
  const std::string clone = cache_.clone_dir(name);
  auto staging = make_temp_dir();
  if (!staging) return staging.error();
  const std::string staged = join_path(staging->path(), name);
  {
    const ProgressShown progress;
    if (!fetch_branches(std::span(&name, 1))) return download_failure(name);
  }
  check_stop();
  if (!transport_.branch_tip(name)) {
    if (auto removed = staging->remove(); !removed) return removed.error();
    return false;
  }
  if (!transport_.clone_branch(name, staged, package_url(name))) return download_failure(name);
  return place_clone(*staging, staged, clone);
}

// Only the index was silent, and the mirror failed: that was no proof that
// the AUR's git is silent too, so the package is cloned from the AUR as if
// the index could not be used. Should the AUR fail as well, its failure is
// the report; else the index's notice is due.
Result<bool> AurClient::clone_past_silent_index(const std::string& name) {
  if (!silent_index_.has_value()) return download_failure(name);
  const IndexFailure silence = *silent_index_;
  auto staging = make_temp_dir();
  if (!staging) return staging.error();
  const std::string staged = join_path(staging->path(), name);
  {
    const ProgressShown progress;
    if (!transport_.clone_package(name, staged)) return download_failure(name);
  }
  check_stop();
  fallback_.index_failed(silence);
  say_notices();
  return place_clone(*staging, staged, cache_.clone_dir(name));
}

void AurClient::clone_ahead(std::span<const std::string> names) {
  // Should the AUR be silent, the mirror is asked for all of them at once.
  fallback_.expect(names);
  size_t count = 0;
  {
    const std::lock_guard lock(clone_names_mutex_);
    for (const std::string& name : names) {
      if (!check_package_name(name).ok() || !cloned_ahead_.insert(name).second) continue;
      clone_turns_.emplace(name, clone_names_.size());
      clone_names_.push_back(name);
    }
    count = clone_names_.size();
  }
  if (!clones_) {
    clones_.emplace(
        0, FETCH_JOBS,
        [this](size_t turn) {
          std::string name;
          {
            const std::lock_guard lock(clone_names_mutex_);
            name = clone_names_[turn];
          }
          return clone_from_aur(name);
        },
        [this](bool cancel) { cancel_work(cancel); }, stop_, WorkAhead<CloneAttempt>::Items::open_ended);
  }
  clones_->extend(count);
}

Result<bool> AurClient::clone(const std::string& name) {
  CloneAttempt attempt = [&] {
    const ProgressShown progress;
    if (const auto found = clone_turns_.find(name); found != clone_turns_.end()) {
      const size_t turn = found->second;
      clone_turns_.erase(found);
      return clones_->take(turn);
    }
    return clone_from_aur(name);
  }();
  check_stop();
  Result<bool> placed = std::move(attempt.placed);
  if (attempt.left_to_mirror || (attempt.aur_failure && fallback_.note_failure(*attempt.aur_failure))) {
    placed = clone_from_mirror(name);
    // A mirror that failed (now, or for the branches fetched together
    // before) proves nothing of the AUR when only its index was silent.
    if (silent_index_.has_value() && (!placed || (!*placed && mirror_failed_))) {
      placed = clone_past_silent_index(name);
    }
  } else if (attempt.aur_failure) {
    placed = download_failure(name);
  }
  check_stop();
  say_notices();
  return placed;
}

// ---- The package index -----------------------------------------------------

AurClient::IndexRound AurClient::ask_index_together(const std::vector<std::string>& names) {
  IndexRound round;
  const std::vector<std::vector<std::string>> requests = info_requests(names);
  if (requests.empty()) return round;
  using Answer = std::variant<InfoAnswer, IndexFailure>;
  // Every answer is taken before the pool ends, so it cuts nothing else
  // that runs meanwhile (the upstream listings); an interrupt ends the
  // requests through the transport's own stop.
  WorkAhead<Answer> asked(
      requests.size(), FETCH_JOBS, [&](size_t request) { return transport_.index_info(requests[request]); },
      {}, stop_);
  for (size_t request = 0; request < requests.size(); ++request) {
    Answer answer = asked.take(request);
    if (auto* failed = std::get_if<IndexFailure>(&answer)) {
      round.failed.insert(round.failed.end(), requests[request].begin(), requests[request].end());
      if (!round.failure.has_value()) round.failure = std::move(*failed);
      continue;
    }
    auto& info = std::get<InfoAnswer>(answer);
    round.answer.bases.merge(info.bases);
    round.answer.standing.merge(info.standing);
    round.answer.depends.merge(info.depends);
  }
  return round;
}

void AurClient::index_failed(IndexFailure failure) {
  // An index that was never heard is the AUR silent: the run takes the
  // mirror at once, and says so rather than that the index failed; should
  // the mirror fail too, the AUR's git is tried.
  if (failure.unheard.has_value() && fallback_.note_failure(*failure.unheard)) {
    silent_index_ = std::move(failure);
  } else {
    fallback_.index_failed(failure);
  }
}

void AurClient::keep_install_round(IndexRound round) {
  install_index_.bases.merge(round.answer.bases);
  install_index_.depends.merge(round.answer.depends);
  install_index_failed_.insert(round.failed.begin(), round.failed.end());
  if (round.failure.has_value()) index_failed(std::move(*round.failure));
}

void AurClient::take_rounds_ahead(const std::vector<std::string>& names) {
  const std::set<std::string> wanted(names.begin(), names.end());
  std::erase_if(rounds_ahead_, [&](InstallRound& ahead) {
    if (std::ranges::none_of(ahead.names, [&](const std::string& name) { return wanted.contains(name); }))
      return false;
    keep_install_round(std::move(ahead.round));
    return true;
  });
}

AurClient::InstallRound AurClient::ask_index_for_install(const std::vector<std::string>& names) {
  InstallRound asked;
  for (const std::string& name : names) {
    if (install_asked_.insert(name).second) asked.names.push_back(name);
  }
  if (asked.names.empty()) return asked;
  asked.round = ask_index_together(asked.names);
  check_stop();
  return asked;
}

void AurClient::packages_ahead(const std::vector<std::string>& names) {
  if (fallback_.aur_silent()) return;
  if (InstallRound asked = ask_index_for_install(names); !asked.names.empty())
    rounds_ahead_.push_back(std::move(asked));
}

std::optional<InfoAnswer> AurClient::packages(const std::vector<std::string>& names) {
  // These are cloned next: should the mirror be needed, they come together.
  fallback_.expect(names);
  // While the AUR is silent its index is not asked: it is the AUR too.
  if (fallback_.aur_silent()) return std::nullopt;
  take_rounds_ahead(names);
  keep_install_round(ask_index_for_install(names).round);
  say_notices();
  if (fallback_.aur_silent()) return std::nullopt;
  InfoAnswer known;
  for (const std::string& name : names) {
    if (install_index_failed_.contains(name)) return std::nullopt;
    if (const auto base = install_index_.bases.find(name); base != install_index_.bases.end()) {
      known.bases.insert(*base);
      fallback_.expect(std::span(&base->second, 1));
    }
    if (const auto depends = install_index_.depends.find(name); depends != install_index_.depends.end())
      known.depends.insert(*depends);
  }
  return known;
}

std::optional<std::vector<std::string>> AurClient::providers(const std::string& name) {
  if (fallback_.aur_silent()) return std::nullopt;
  return index_answer(transport_.index_providers(name));
}

// ---- Cached clones brought up to date ----------------------------------------

namespace {

// The clone of each package is fetched the first time its name comes up;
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

AurClient::Fetch AurClient::fetch_from_aur(size_t turn) {
  Fetch fetch;
  if (!wanted_[turn]) return fetch;
  const std::string clone = cache_.clone_dir(names_[turn]);
  // Stale git locks go just before the fetch; they are reported at the turn.
  fetch.removed_locks = remove_stale_git_locks(clone);
  if (fallback_.aur_silent()) {
    fetch.left_to_mirror = true;
    return fetch;
  }
  if (std::optional<Repository> unchanged = unchanged_clone(turn)) {
    fetch.repository.emplace(std::move(*unchanged));
    fetch.unchanged = true;
    check_ahead(fetch);
    return fetch;
  }
  fetch.repository = transport_.fetch_clone(clone);
  if (!*fetch.repository) {
    fallback_.note_failure(fetch.repository->error());
    return fetch;
  }
  check_ahead(fetch);
  return fetch;
}

// The recipe check of a fetched commit that differs from the clone's
// HEAD, done in the fetch's worker: the package's turn then only says it.
void AurClient::check_ahead(Fetch& fetch) const {
  if (!options_.check_recipes || !fetch.repository.has_value() || !*fetch.repository) return;
  git_repository* repository = fetch.repository->value().get();
  git_oid fetched;
  git_oid head;
  if (git_reference_name_to_id(&fetched, repository, "FETCH_HEAD") < 0 ||
      git_reference_name_to_id(&head, repository, "HEAD") < 0 || git_oid_equal(&fetched, &head) != 0) {
    (void)last_git_error(-1);
    return;
  }
  auto findings = kept_recipe_findings(repository, fetched, true);
  if (findings) fetch.found = Found{fetched, std::move(*findings)};
}

std::optional<std::vector<Finding>> AurClient::findings_ahead(size_t turn, const git_oid& commit) {
  const auto found = found_.find(turn);
  if (found == found_.end() || git_oid_equal(&found->second.commit, &commit) == 0) return std::nullopt;
  return std::move(found->second.findings);
}

void AurClient::fetch_ahead(std::span<const std::string> names) {
  names_.assign(names.begin(), names.end());
  wanted_ = names_to_fetch(names_);
  // A pool of their own, started first: the listings need nothing of the
  // index, and are as many round trips as the fetches, which would
  // otherwise double the time the fetches take.
  if (options_.follow_upstream) {
    upstream_listings_.emplace(
        names_.size(), FETCH_JOBS, [this](size_t turn) { return list_upstream_ahead(turn); },
        [this](bool cancel) { cancel_work(cancel); }, stop_);
  }
  // What is recorded after each fetch is what the index said before it.
  ask_index_ahead();
  fetches_.emplace(
      names_.size(), FETCH_JOBS, [this](size_t turn) { return fetch_from_aur(turn); },
      [this](bool cancel) { cancel_work(cancel); }, stop_);
}

// The clone of names_[turn] brought up to date from the mirror, with the
// branches of every package still to come fetched together; failing that,
// the AUR's failure stands.
Result<Repository> AurClient::fetch_from_mirror(size_t turn, const AppError& aur_failure) {
  std::vector<std::string> rest;
  for (size_t later = turn; later < names_.size(); ++later) {
    if (wanted_[later]) rest.push_back(names_[later]);
  }
  {
    const ProgressShown progress;
    if (!fetch_branches(rest)) {
      check_stop();
      return aur_failure;
    }
  }
  say_notices();
  const std::string clone = cache_.clone_dir(names_[turn]);
  if (!transport_.branch_tip(names_[turn]) || !transport_.deliver_branch(names_[turn], clone))
    return aur_failure;
  return open_clone(clone);
}

Result<Repository> AurClient::fetched(size_t turn) {
  Fetch fetch = [&] {
    const ProgressShown progress;
    if (upstream_listings_) upstream_listings_->take(turn);
    return fetches_->take(turn);
  }();
  check_stop();
  // The index's, when it failed before the fetches.
  say_notices();
  for (const std::string& lock : fetch.removed_locks) {
    print_err("Removed " + lock + ", left behind by an interrupted run\n");
  }
  if (fetch.left_to_mirror) {
    Result<Repository> repository = fetch_from_mirror(turn, fallback_.aur_error());
    if (repository) {
      record_fetch(turn, FetchedFrom::mirror);
    } else if (silent_index_.has_value()) {
      repository = fetch_past_silent_index(turn, *silent_index_);
    }
    return repository;
  }
  // A name met again was fetched at its first turn.
  if (!fetch.repository.has_value()) return open_clone(cache_.clone_dir(names_[turn]));
  Result<Repository> repository = std::move(*fetch.repository);
  if (!repository && fallback_.note_failure(repository.error())) {
    repository = fetch_from_mirror(turn, repository.error());
    if (repository) record_fetch(turn, FetchedFrom::mirror);
    return repository;
  }
  if (repository && !fetch.unchanged) record_fetch(turn, FetchedFrom::aur);
  if (repository && fetch.found.has_value()) found_.insert_or_assign(turn, std::move(*fetch.found));
  return repository;
}

// Only the index was silent, and the mirror failed: that was no proof that
// the AUR's git is silent too, so the clone is fetched from the AUR as if
// the index could not be used. Should the AUR fail as well, its failure is
// the report, as for any outage; else the index's notice is due.
Result<Repository> AurClient::fetch_past_silent_index(size_t turn, const IndexFailure& silence) {
  Result<Repository> repository = [&] {
    const ProgressShown progress;
    return transport_.fetch_clone(cache_.clone_dir(names_[turn]));
  }();
  check_stop();
  if (!repository) return repository;
  fallback_.index_failed(silence);
  say_notices();
  record_fetch(turn, FetchedFrom::aur);
  return repository;
}

Standing AurClient::standing(size_t turn) {
  const std::string& name = names_[turn];
  if (!index_answered_ || !index_asked_.contains(name)) return {};
  if (const auto found = index_bases_.find(name); found != index_bases_.end()) {
    return {Standing::Kind::listed, found->second};
  }
  return {index_listed_.contains(name) ? Standing::Kind::listed : Standing::Kind::gone, std::nullopt};
}

void AurClient::ask_index_ahead() {
  // While the AUR is silent its index is not asked: it is the AUR too.
  if (fallback_.aur_silent()) return;
  std::vector<std::string> names;
  for (size_t turn = 0; turn < names_.size(); ++turn) {
    if (!wanted_[turn]) continue;
    if (index_asked_.insert(names_[turn]).second) names.push_back(names_[turn]);
    // A base whose packages are named otherwise is known by their names.
    auto members = read_srcinfo_package_names(join_path(cache_.clone_dir(names_[turn]), SRCINFO_NAME));
    if (!members) continue;
    for (const std::string& member : *members) {
      if (index_asked_.insert(member).second) names.push_back(member);
    }
  }
  if (names.empty()) return;
  IndexRound round = ask_index_together(names);
  if (!round.failure.has_value()) {
    for (const auto& [member, base] : round.answer.bases) index_listed_.insert(base);
    index_bases_ = std::move(round.answer.standing);
    index_answered_ = true;
    return;
  }
  index_failed(std::move(*round.failure));
}

std::optional<Repository> AurClient::unchanged_clone(size_t turn) {
  const std::string& name = names_[turn];
  const Standing said = standing(turn);
  if (!said.said.has_value()) return std::nullopt;
  const std::string clone = cache_.clone_dir(name);
  const IndexRecord record = read_index_record(clone);
  if (!fetch_unneeded(record, said, true)) return std::nullopt;
  auto repository = open_clone(clone);
  if (!repository) return std::nullopt;
  // The clone's last fetch from the AUR is at hand, and was from the AUR's
  // own address for this name.
  const bool at_hand =
      has_fetch_head(repository->get()) && origin_url(repository->get()) == package_url(name);
  if (!fetch_unneeded(record, said, at_hand)) return std::nullopt;
  return std::move(*repository);
}

void AurClient::record_fetch(size_t turn, FetchedFrom from) {
  const std::string& name = names_[turn];
  const std::string clone = cache_.clone_dir(name);
  const IndexRecord record = read_index_record(clone);
  say(keep_index_record(name, clone, record, record_after_fetch(record, from, standing(turn))), Tone::about);
}

// ---- Whether the AUR has a package ---------------------------------------------

AurClient::Lookup AurClient::look_up_in_aur(size_t turn) {
  Lookup lookup;
  if (fallback_.aur_silent()) return lookup;
  auto temp_dir = make_temp_dir();
  if (!temp_dir) {
    lookup.clone.emplace(temp_dir.error());
    return lookup;
  }
  if (auto cloned = transport_.clone_package(names_[turn], join_path(temp_dir->path(), names_[turn]));
      !cloned) {
    fallback_.note_failure(cloned.error());
    lookup.clone.emplace(cloned.error());
    return lookup;
  }
  lookup.clone.emplace(std::move(*temp_dir));
  return lookup;
}

void AurClient::look_up_ahead(std::span<const std::string> names) {
  names_.assign(names.begin(), names.end());
  lookups_.emplace(
      names_.size(), LOOKUP_JOBS, [this](size_t turn) { return look_up_in_aur(turn); },
      [this](bool cancel) { cancel_work(cancel); }, stop_);
}

Result<bool> AurClient::has_package(size_t turn) {
  const std::string& name = names_[turn];
  Lookup lookup = [&] {
    const ProgressShown progress;
    return lookups_->take(turn);
  }();
  check_stop();
  std::optional<Result<TempDir>>& clone = lookup.clone;
  if (!clone.has_value() || (!*clone && fallback_.note_failure(clone->error()))) {
    // The branches of this name and of every name after it, together.
    const AppError aur_failure = clone.has_value() ? clone->error() : AppError(fallback_.aur_error());
    const bool fetched = [&] {
      const ProgressShown progress;
      return fetch_branches(std::span(names_).subspan(turn)).ok();
    }();
    check_stop();
    if (!fetched) return aur_failure;
    say_notices();
    return transport_.branch_has_pkgbuild(name);
  }
  if (!*clone) return clone->error();
  TempDir& temp_dir = clone->value();
  bool found = has_pkgbuild(join_path(temp_dir.path(), name));
  if (!found && !fallback_.aur_silent()) {
    // Git knows package bases only; the index knows every package name.
    const std::optional<InfoAnswer> answer = index_answer(transport_.index_info(std::span(&name, 1)));
    found = answer.has_value() && answer->bases.contains(name);
  }
  if (auto removed = temp_dir.remove(); !removed) return removed.error();
  return found;
}

// ---- Upstream repositories ---------------------------------------------------

AurClient::RefListing AurClient::listing(const std::string& url) {
  std::promise<RefListing> promise;
  std::shared_future<RefListing> answer;
  bool first = false;
  {
    const std::lock_guard lock(listings_mutex_);
    auto [found, inserted] = listings_.try_emplace(url);
    if (inserted) found->second = promise.get_future().share();
    answer = found->second;
    first = inserted;
  }
  if (first) promise.set_value(transport_.list_refs(url));
  return answer.get();
}

bool AurClient::list_upstream_ahead(size_t turn) {
  if (!wanted_[turn]) return false;
  auto sources = read_moving_sources(join_path(cache_.clone_dir(names_[turn]), SRCINFO_NAME), arch_);
  // A .SRCINFO that cannot be read is said at the package's turn.
  if (!sources) return false;
  for (const MovingSource& source : *sources) (void)listing(source.url);
  return true;
}

Result<git_oid> AurClient::upstream_commit(const MovingSource& source) {
  RefListing refs = listing(source.url);
  check_stop();
  if (!refs) return refs.error();
  const auto found = refs->find(source.ref);
  if (found == refs->end()) return AppError("its server has no " + source.ref);
  return found->second;
}

}  // namespace zek
