/*
 * Keeps what the run has learned of a silent AUR and a failed index, and turns it into branch
 * lists and notices. The silent flag and its error are set together under one mutex, which reading
 * the error also takes. The expected and asked names and the notice state have no lock, so calls
 * that touch them must not overlap.
 */
#include "fallback.h"

#include <utility>

#include "mirror.h"

namespace zek {

bool Fallbacks::note_failure(const AppError& failure) {
  const auto* error = std::get_if<GitError>(&failure.payload);
  if (!mirror_enabled_ || error == nullptr || !error->unanswered) return false;
  const std::lock_guard lock(silence_mutex_);
  // Only the first silence is stored; later ones still return true, so their steps go to the
  // mirror too.
  if (!aur_silent_.load(std::memory_order_relaxed)) {
    aur_error_ = *error;
    aur_silent_.store(true, std::memory_order_release);
  }
  return true;
}

GitError Fallbacks::aur_error() const {
  const std::lock_guard lock(silence_mutex_);
  return aur_error_;
}

void Fallbacks::expect(std::span<const std::string> names) {
  expected_.insert(expected_.end(), names.begin(), names.end());
}

std::vector<std::string> Fallbacks::branches_to_fetch(std::span<const std::string> names) {
  std::vector<std::string> wanted;
  const auto want = [&](const std::string& name) {
    if (!asked_.contains(name) && can_be_branch(name)) {
      asked_.insert(name);
      wanted.push_back(name);
    }
  };
  for (const std::string& name : names) want(name);
  // The exchange empties the expected names, so they join one fetch only. With `a` asked before
  // and `b` expected, a call for `a`, `c` gives `c`, `b`, if both can be branches.
  for (const std::string& name : std::exchange(expected_, {})) want(name);
  return wanted;
}

void Fallbacks::mirror_used() {
  if (!mirror_noticed_) mirror_notice_due_ = true;
}

void Fallbacks::index_failed(const IndexFailure& failure) {
  if (!index_failure_) index_failure_ = failure;
}

std::vector<std::string> Fallbacks::take_notices() {
  std::vector<std::string> notices;
  if (mirror_notice_due_) {
    mirror_notice_due_ = false;
    mirror_noticed_ = true;
    notices.push_back("The AUR did not answer (" + aur_error().message +
                      "); using its git mirror, which also keeps packages the AUR has deleted\n");
  }
  if (index_failure_ && !index_noticed_) {
    index_noticed_ = true;
    notices.push_back("The AUR package index did not answer (" + index_failure_->reason +
                      "); names are looked up as package bases only\n");
  }
  return notices;
}

}  // namespace zek
