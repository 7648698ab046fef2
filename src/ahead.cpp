/*
 * Worker threads claim item numbers in list order through next_ and run the work unlocked. The
 * caller's wait_for blocks on done_ and advances taken_, which lets workers start further items.
 * mutex_ guards this shared state, and both sides sleep on changed_.
 */
#include "ahead.h"

#include <algorithm>

#include "net.h"

namespace zek {

WorkAhead::WorkAhead(size_t count, size_t jobs, std::function<void(size_t)> work)
    : work_(std::move(work)), count_(count), window_(WINDOW_PER_JOB * std::max<size_t>(jobs, 1)),
      done_(count, false) {
  const size_t threads = std::min(std::max<size_t>(jobs, 1), count);
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

WorkAhead::~WorkAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Nobody waits for the work still running: cut its connections instead of
  // letting it run to its timeouts.
  refuse_connections(true);
  for (std::thread& worker : workers_) worker.join();
  refuse_connections(false);
}

void WorkAhead::wait_for(size_t index) {
  std::unique_lock lock(mutex_);
  // Must come before the wait: an index beyond the window would otherwise never be started, and
  // this call would wait forever.
  taken_ = std::max(taken_, index);
  changed_.notify_all();
  changed_.wait(lock, [&] { return done_[index]; });
  taken_ = std::max(taken_, index + 1);
  changed_.notify_all();
}

void WorkAhead::run() {
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(mutex_);
      // With 2 jobs and WINDOW_PER_JOB 2, items 0 to 3 may start while taken_ is 0; item 4 waits
      // until it is 1.
      changed_.wait(lock, [&] { return stopping_ || next_ >= count_ || next_ < taken_ + window_; });
      if (stopping_ || next_ >= count_) return;
      index = next_++;
    }
    work_(index);
    {
      const std::lock_guard lock(mutex_);
      done_[index] = true;
    }
    changed_.notify_all();
  }
}

}  // namespace zek
