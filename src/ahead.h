// Work done ahead of its turn: a few threads run the work for the items of
// a list, in list order, while the caller goes through the same list one
// item at a time and takes each item's result only when its turn comes.
// Everything the user sees stays in the caller's thread, in order.
//
// The pool owns the results. At most `jobs` items are worked on at once, and
// the work never runs more than WINDOW_PER_JOB * `jobs` items past the
// caller, which bounds what the finished work holds. Whatever the work
// throws is caught in its thread and thrown again by take() at that item's
// turn. When the pool goes, before every item's turn came or not, work not
// yet started is dropped, `cancel(true)` asks the work still running to end
// soon, every thread is joined (no thread outlives the pool), `cancel(false)`
// undoes the request, and the results nobody took are destroyed.
//
// A stop requested through the optional stop token (an interrupt, say)
// starts no more work and makes every later take() throw WorkStopped.
//
// A pool made open-ended takes more items while it lives (extend): its
// threads wait for them instead of ending once the first items are done.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"

namespace zek {

template <class T>
class WorkAhead {
 public:
  static constexpr size_t WINDOW_PER_JOB = 2;
  using Work = std::function<T(size_t)>;
  /// true: make the work still running end soon; false: back to normal.
  using Cancel = std::function<void(bool)>;

  enum class Items : std::uint8_t { fixed, open_ended };

  /// Starts working on items 0 to count - 1.
  WorkAhead(size_t count, size_t jobs, Work work, Cancel cancel = {}, std::stop_token stop = {},
            Items items = Items::fixed)
      : work_(std::move(work)),
        cancel_(std::move(cancel)),
        stop_(std::move(stop)),
        jobs_(std::max<size_t>(jobs, 1)),
        open_ended_(items == Items::open_ended),
        count_(count),
        window_(WINDOW_PER_JOB * jobs_),
        slots_(count),
        on_stop_(stop_, [this] { wake_all(); }) {
    start_workers();
  }

  ~WorkAhead() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (cancel_) cancel_(true);
    for (std::thread& worker : workers_) worker.join();
    if (cancel_) cancel_(false);
  }

  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  /// An open-ended pool's items now run up to count - 1. Called by the
  /// owner's thread only, as take() is.
  void extend(size_t count) {
    {
      const std::lock_guard lock(mutex_);
      if (!open_ended_ || count <= count_) return;
      slots_.resize(count);  // a deque: the slots a take() waits on stay where they are
      count_ = count;
    }
    changed_.notify_all();
    start_workers();
  }

  /// Waits until the work of item `index` is done and gives its result, or
  /// throws what the work threw. Items are taken in increasing order, each
  /// once; taking one lets the work move on past it. Throws WorkStopped
  /// once a stop was requested.
  T take(size_t index) {
    std::unique_lock lock(mutex_);
    taken_ = std::max(taken_, index);
    changed_.notify_all();
    Outcome& outcome = slots_[index];
    changed_.wait(lock, [&] { return outcome.index() != 0 || stop_.stop_requested(); });
    if (stop_.stop_requested()) throw WorkStopped{};
    taken_ = std::max(taken_, index + 1);
    changed_.notify_all();
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    T result(std::move(std::get<T>(outcome)));
    outcome.template emplace<std::monostate>();
    return result;
  }

 private:
  // Not done yet, done, or failed.
  using Outcome = std::variant<std::monostate, T, std::exception_ptr>;

  void wake_all() {
    // Taking the mutex first: a waiter between its check and its wait
    // would otherwise miss the notice.
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  // Up to `jobs` threads, never more than there are items. The owner's
  // thread alone starts them.
  void start_workers() {
    size_t wanted = 0;
    {
      const std::lock_guard lock(mutex_);
      wanted = std::min(jobs_, count_);
    }
    while (workers_.size() < wanted) workers_.emplace_back([this] { run(); });
  }

  void run() {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished() || (next_ < count_ && next_ < taken_ + window_); });
        if (finished()) return;
        index = next_++;
      }
      Outcome outcome;
      try {
        outcome.template emplace<T>(work_(index));
      } catch (...) {
        outcome.template emplace<std::exception_ptr>(std::current_exception());
      }
      {
        const std::lock_guard lock(mutex_);
        if (auto* value = std::get_if<T>(&outcome)) {
          slots_[index].template emplace<T>(std::move(*value));
        } else {
          slots_[index].template emplace<std::exception_ptr>(std::get<std::exception_ptr>(outcome));
        }
      }
      changed_.notify_all();
    }
  }

  // Under the mutex: nothing more to start, ever.
  bool finished() const { return closing_ || (!open_ended_ && next_ >= count_) || stop_.stop_requested(); }

  Work work_;
  Cancel cancel_;
  std::stop_token stop_;
  const size_t jobs_;
  const bool open_ended_;
  size_t count_;
  size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;   // the next item to start
  size_t taken_ = 0;  // items below this one have had their turn
  bool closing_ = false;
  std::deque<Outcome> slots_;
  std::vector<std::thread> workers_;
  // Declared last, so that it is gone before anything it wakes.
  std::stop_callback<std::function<void()>> on_stop_;
};

}  // namespace zek
