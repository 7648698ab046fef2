/*
 * Checks how WorkAhead runs work on several threads while one caller takes the results by index.
 * The tests pass callbacks that count starts, sleep, throw or block, and then compare what the
 * caller got with what ran. Counters are atomic and Flag orders the threads, so the outcomes hinge
 * on events rather than timing, with sleeps only to provoke disorder or to leave the pool alone.
 * State shared with the callbacks is declared before the pool, so it outlives the threads using
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ahead.h"

namespace zek {
namespace {

// A flag that one thread raises and others wait for.
class Flag {
 public:
  void raise() {
    {
      const std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a raise that came before the wait and a spurious wake-up. The flag
    // is never lowered, so later waits return at once.
    changed_.wait(lock, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

TEST(WorkAhead, ResultsComeInListOrderWhateverOrderTheWorkFinishesIn) {
  constexpr size_t count = 40;
  WorkAhead<std::string> ahead(count, 4, [](size_t i) {
    // Later items finish first within each window.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (8 - i % 8)));
    return std::to_string(i * i);
  });
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(ahead.take(i), std::to_string(i * i));
}

TEST(WorkAhead, NeverRunsMoreThanItsWindowPastTheCaller) {
  constexpr size_t count = 60, jobs = 3, window = WorkAhead<int>::WINDOW_PER_JOB * jobs;
  std::atomic<size_t> announced{0};  // the item the caller is about to take
  std::atomic<size_t> started{0};
  std::atomic<bool> beyond{false};
  Flag window_full;
  WorkAhead<int> ahead(count, jobs, [&](size_t i) {
    // Taking item 0 can free a slot before the loop announces item 1, so item `window` may start
    // while `announced` is still 0. Only from `window + 1` on has the pool run too far.
    if (i >= announced.load() + 1 + window) beyond = true;
    // fetch_add returns the old count, so exactly one call sees the total reach the window and
    // raises the flag.
    if (started.fetch_add(1) + 1 == window) window_full.raise();
    return static_cast<int>(i);
  });
  window_full.wait();
  // Nothing is taken yet: the work must stop at the window, however long
  // it is left alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started.load(), window);
  for (size_t i = 0; i < count; ++i) {
    announced = i;
    EXPECT_EQ(ahead.take(i), static_cast<int>(i));
  }
  EXPECT_FALSE(beyond.load());
  EXPECT_EQ(started.load(), count);
}

TEST(WorkAhead, WhatTheWorkThrowsIsThrownAtItsTurnAndTheRestGoesOn) {
  WorkAhead<int> ahead(6, 2, [](size_t i) {
    // Item 3 fails on a worker thread, yet items 0 to 2 must still come out first.
    if (i == 3) throw std::runtime_error("item 3 failed");
    return static_cast<int>(i) * 10;
  });
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ahead.take(i), static_cast<int>(i) * 10);
  try {
    (void)ahead.take(3);
    ADD_FAILURE() << "take(3) returned";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "item 3 failed");
  }
  EXPECT_EQ(ahead.take(4), 40);
  EXPECT_EQ(ahead.take(5), 50);
}

// Counts its living copies, to see that results nobody took are destroyed.
struct Counted {
  explicit Counted(std::atomic<int>& alive) : alive_(&alive) { ++*alive_; }
  // A moved-from object still counts until it is destroyed: making one and moving it gives 2, and
  // both destructors bring it back to 0.
  Counted(Counted&& other) noexcept : alive_(other.alive_) { ++*alive_; }
  Counted& operator=(Counted&&) = delete;
  ~Counted() { --*alive_; }
  std::atomic<int>* alive_;
};

TEST(WorkAhead, GoingAwayCancelsTheWorkInFlightJoinsItAndDropsTheRest) {
  std::atomic<int> alive{0};
  std::vector<std::string> events;
  std::mutex events_mutex;
  auto note = [&](const std::string& event) {
    const std::lock_guard lock(events_mutex);
    events.push_back(event);
  };
  Flag cancelled, first_started;
  std::atomic<size_t> ran{0};
  {
    WorkAhead<Counted> ahead(
        100, 2,
        [&](size_t i) {
          ++ran;
          if (i == 0) {
            first_started.raise();
            // If the pool joined its threads before asking for the cancel, this wait would never
            // end and the test would hang.
            cancelled.wait();  // held until the pool asks it to end
            note("work 0 ended");
          }
          return Counted(alive);
        },
        [&](bool cancel) {
          note(cancel ? "cancel" : "resume");
          if (cancel) cancelled.raise();
        });
    first_started.wait();
  }
  // Read without the mutex, since the pool's threads were joined at the end of the block.
  EXPECT_EQ(events, (std::vector<std::string>{"cancel", "work 0 ended", "resume"}));
  EXPECT_EQ(alive.load(), 0);
  EXPECT_LE(ran.load(), 2 * WorkAhead<Counted>::WINDOW_PER_JOB);  // the rest never started
}

TEST(WorkAhead, AStopWakesTheCallerAndStartsNothingMore) {
  std::stop_source stop;
  Flag first_started, cancelled;
  std::atomic<size_t> ran{0};
  std::thread stopper;
  {
    WorkAhead<int> ahead(
        50, 1,
        [&](size_t i) {
          ++ran;
          if (i == 0) {
            first_started.raise();
            cancelled.wait();
          }
          return 0;
        },
        [&](bool cancel) {
          if (cancel) cancelled.raise();
        },
        stop.get_token());
    stopper = std::thread([&] {
      // Stopping only once item 0 is running fixes the final count at one: the single job is held
      // there until the cancel.
      first_started.wait();
      stop.request_stop();
    });
    EXPECT_THROW((void)ahead.take(0), WorkStopped);
    EXPECT_THROW((void)ahead.take(1), WorkStopped);
  }
  stopper.join();
  EXPECT_EQ(ran.load(), 1u);
}

}  // namespace
}  // namespace zek
