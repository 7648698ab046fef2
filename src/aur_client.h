// The real Aur: it decides, for every question of the operations, where to
// ask (the AUR, or its git mirror once the AUR has not answered; the
// package index or not), what a failure means, which notices are due, and
// which work is done ahead of each package's turn; an AurTransport
// (transport.h) does the talking. Needs the transport to outlive it.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "ahead.h"
#include "aur.h"
#include "cache.h"
#include "clone_state.h"
#include "fallback.h"
#include "transport.h"

namespace zek {

class AurClient final : public Aur {
 public:
  struct Options {
    TempFolders temp_folders = TempFolders::private_tmp;
    bool mirror = true;            // fall back on the AUR's git mirror
    bool follow_upstream = false;  // list the upstream servers of moving sources ahead
    bool check_recipes = false;    // run the recipe check of each fetched commit ahead
  };

  /// `stop` (an interrupt) ends the run's work at its next step; the
  /// transport cuts its transfers for the same stop.
  AurClient(const Cache& cache, AurTransport& transport, Options options, std::stop_token stop);
  ~AurClient() override;
  AurClient(const AurClient&) = delete;
  AurClient& operator=(const AurClient&) = delete;

  void clone_ahead(std::span<const std::string> names) override;
  Result<bool> clone(const std::string& name) override;
  std::optional<InfoAnswer> packages(const std::vector<std::string>& names) override;
  void packages_ahead(const std::vector<std::string>& names) override;
  std::optional<std::vector<std::string>> providers(const std::string& name) override;
  void fetch_ahead(std::span<const std::string> names) override;
  Result<Repository> fetched(size_t turn) override;
  Standing standing(size_t turn) override;
  std::optional<std::vector<Finding>> findings_ahead(size_t turn, const git_oid& commit) override;
  void look_up_ahead(std::span<const std::string> names) override;
  Result<bool> has_package(size_t turn) override;
  Result<git_oid> upstream_commit(const MovingSource& source) override;

 private:
  // One package's work, done ahead in a worker or at its turn.
  struct CloneAttempt {
    Result<bool> placed = false;          // in the cache, or no such package
    std::optional<AppError> aur_failure;  // the AUR's clone failed
    bool left_to_mirror = false;          // not tried: the AUR was silent by then
  };
  struct Found {
    git_oid commit;
    std::vector<Finding> findings;
  };
  struct Fetch {
    std::vector<std::string> removed_locks;
    std::optional<Result<Repository>> repository;  // absent: not fetched ahead
    bool left_to_mirror = false;
    bool unchanged = false;      // not fetched: the index says it has not changed
    std::optional<Found> found;  // the recipe check of the fetched commit
  };
  struct Lookup {
    std::optional<Result<TempDir>> clone;  // absent: left to the mirror
  };

  Result<TempDir> make_temp_dir() const { return make_run_temp_dir(cache_, options_.temp_folders); }
  Result<bool> place_clone(TempDir& staging, const std::string& staged, const std::string& clone) const;
  CloneAttempt clone_from_aur(const std::string& name);
  Result<bool> clone_from_mirror(const std::string& name);
  Result<bool> clone_past_silent_index(const std::string& name);
  /// What the index's requests for `names`, sent together, answered.
  struct IndexRound {
    InfoAnswer answer;                    // every answer, merged
    std::vector<std::string> failed;      // the names of the requests that failed
    std::optional<IndexFailure> failure;  // the first failure
  };
  IndexRound ask_index_together(const std::vector<std::string>& names);
  /// Notes that the index could not be used: the AUR's silence when it was
  /// never heard (and the mirror is on), else the index's notice is due.
  void index_failed(IndexFailure failure);
  /// A round of install's questions: the names not asked before (asked
  /// from now on), and the index's answers for them.
  struct InstallRound {
    std::vector<std::string> names;
    IndexRound round;
  };
  InstallRound ask_index_for_install(const std::vector<std::string>& names);
  /// Keeps a round's answers and failures for install (below), and notes
  /// its failure.
  void keep_install_round(IndexRound round);
  /// The rounds asked ahead about any of `names` count now, whole.
  void take_rounds_ahead(const std::vector<std::string>& names);
  Fetch fetch_from_aur(size_t turn);
  Result<Repository> fetch_from_mirror(size_t turn, const AppError& aur_failure);
  Result<Repository> fetch_past_silent_index(size_t turn, const IndexFailure& silence);
  void check_ahead(Fetch& fetch) const;
  Lookup look_up_in_aur(size_t turn);
  /// Asks the index, before the fetches, about every clone of fetch_ahead's
  /// names: its name and the pkgnames of its .SRCINFO.
  void ask_index_ahead();
  /// The clone of names_[turn], opened, when the index says it has not
  /// changed since its last fetch from the AUR and that fetch is at hand.
  std::optional<Repository> unchanged_clone(size_t turn);
  /// Keeps in the clone of names_[turn] what the index said before its
  /// fetch (clone_state.h).
  void record_fetch(size_t turn, FetchedFrom from);
  /// Fetches the mirror's branches of `names`, with those expected.
  Result<> fetch_branches(std::span<const std::string> names);
  /// The index's answer, its failure noted for the notice.
  template <class Answer>
  std::optional<Answer> index_answer(std::variant<Answer, IndexFailure> answer);
  using RefListing = Result<std::map<std::string, git_oid>>;
  /// The reference listing of the server at `url`: listed by the first
  /// thread that asks, waited for by the others.
  RefListing listing(const std::string& url);
  /// Asks the upstream servers of the moving sources of fetch_ahead's
  /// clone number `turn`.
  bool list_upstream_ahead(size_t turn);
  /// Throws WorkStopped once the run is stopped.
  void check_stop() const;
  /// The notices due, on standard error.
  void say_notices();
  void cancel_work(bool cancel) { transport_.refuse_transfers(cancel); }

  const Cache& cache_;
  AurTransport& transport_;
  const Options options_;
  const std::string arch_;
  std::stop_token stop_;
  Fallbacks fallback_;

  // install: the names started ahead (in pool order) and the pool turns of
  // those whose turn has not come yet.
  std::mutex clone_names_mutex_;
  std::deque<std::string> clone_names_;
  std::map<std::string, size_t> clone_turns_;
  std::set<std::string> cloned_ahead_;
  // install: what the index answered, and the names whose request failed.
  std::set<std::string> install_asked_;
  InfoAnswer install_index_;
  std::set<std::string> install_index_failed_;
  // install: the rounds asked ahead that no packages() call has taken yet
  // (their names count as asked).
  std::vector<InstallRound> rounds_ahead_;
  // update and search: their names, and which ones are fetched.
  std::vector<std::string> names_;
  std::vector<bool> wanted_;
  // update: what the index said before the fetches.
  bool index_answered_ = false;                      // every request was answered
  std::set<std::string> index_asked_;                // the names asked
  std::set<std::string> index_listed_;               // the bases an entry names
  std::map<std::string, BaseStanding> index_bases_;  // what it says of each base
  std::optional<IndexFailure> silent_index_;         // the index's silence, taken as the AUR's
  bool mirror_failed_ = false;                       // a fetch of the mirror's branches failed
  std::map<size_t, Found> found_;                    // the recipe checks done ahead, by turn
  // The upstream listings of the run, one per URL.
  std::mutex listings_mutex_;
  std::map<std::string, std::shared_future<RefListing>> listings_;
  // The pools go first, before anything their work uses.
  std::optional<WorkAhead<CloneAttempt>> clones_;
  std::optional<WorkAhead<Fetch>> fetches_;
  std::optional<WorkAhead<Lookup>> lookups_;
  std::optional<WorkAhead<bool>> upstream_listings_;
};

}  // namespace zek
