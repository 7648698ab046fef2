// The run's two fallbacks, and what follows from them (the decisions; the
// network is the transport's): the AUR's git mirror when the AUR is silent
// (whether a step of this run found it silent and what it met, which
// branches the next fetch from the mirror brings along), and names looked
// up as package bases only when the package index cannot be used. Each has
// a notice, said once per run on standard error when first due; when both
// fall due at once, the mirror's comes first.
//
// The AUR counts as silent only when a step's failure says it was never
// heard (GitError::unanswered) and the mirror is on; from then on the run's
// later steps go straight to the mirror. The mirror lists all of its
// branches on every connection, so its branches are fetched together: the
// names a run is known to need are expected ahead, and each is asked once.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "index_answer.h"

namespace zek {

class Fallbacks {
 public:
  explicit Fallbacks(bool mirror_enabled) : mirror_enabled_(mirror_enabled) {}

  /// Whether a step of this run found the AUR silent (never with the
  /// mirror off). From any thread.
  bool aur_silent() const { return aur_silent_.load(std::memory_order_acquire); }
  /// Records that the AUR did not answer, when `error` (a step's failure to
  /// reach it) says so and the mirror is on; gives whether the step is to
  /// go to the mirror. From any thread.
  bool note_failure(const AppError& error);
  /// The first silence this run met.
  GitError aur_error() const;

  /// Names whose branches the next fetch from the mirror brings along.
  void expect(std::span<const std::string> names);
  /// The branches for a fetch of `names`: those of `names` and of the
  /// expected names that were not asked before and can be branches, each
  /// asked from now on.
  std::vector<std::string> branches_to_fetch(std::span<const std::string> names);
  /// A fetch from the mirror succeeded.
  void mirror_used();
  /// The index could not be used.
  void index_failed(const IndexFailure& failure);

  /// The notices due now, the mirror's before the index's; each is said
  /// once per run.
  std::vector<std::string> take_notices();

 private:
  const bool mirror_enabled_;
  std::atomic<bool> aur_silent_ = false;
  mutable std::mutex silence_mutex_;
  GitError aur_error_;
  std::vector<std::string> expected_;
  std::set<std::string> asked_;
  bool mirror_notice_due_ = false;
  bool mirror_noticed_ = false;
  std::optional<IndexFailure> index_failure_;
  bool index_noticed_ = false;
};

}  // namespace zek
