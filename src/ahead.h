// Network work done ahead of its turn: a few threads run the work for the
// items of a list, in list order, while the caller goes through the same
// list one item at a time and waits for each item's work only when its turn
// comes. Everything the user sees stays in the caller's thread, in order.
//
// At most `jobs` items are worked on at once, and the work never runs more
// than WINDOW_PER_JOB * `jobs` items past the caller, which bounds what the
// finished work holds. The work function writes its result into storage of
// the caller's, at its own index; that storage must outlive the WorkAhead
// (declare it first). When the WorkAhead goes, before every item's turn came
// or not, work not yet started is dropped, open connections are cut, and
// every thread is joined: no thread outlives it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zek {

inline constexpr size_t FETCH_JOBS = 8;

class WorkAhead {
 public:
  static constexpr size_t WINDOW_PER_JOB = 2;

  /// Starts working on items 0 to count - 1. `work` must not throw.
  WorkAhead(size_t count, size_t jobs, std::function<void(size_t)> work);
  ~WorkAhead();
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  /// Waits until the work of item `index` is done; items are taken in
  /// increasing order, and taking one lets the work move on past it.
  void wait_for(size_t index);

 private:
  void run();

  std::function<void(size_t)> work_;
  size_t count_;
  size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;   // the next item to start
  size_t taken_ = 0;  // items below this one have had their turn
  std::vector<bool> done_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zek
