// Interrupts during work that must leave nothing behind. While an
// InterruptGuard lives, SIGINT, SIGTERM and SIGHUP do not end the process
// where it stands: the first one requests a stop through stop_token(), the
// run unwinds and its owners release what they hold (temporary folders are
// removed), and the entry point then ends the process by that same signal
// (end_by_caught_signal), so that the caller sees the usual status.
//
// Children never see the guard: they start with the signal mask zek had
// before it (signal_mask_for_children), so that Ctrl-C still reaches a
// build. A question waiting for its answer ends at once (wait_for_input).
#pragma once

#include <signal.h>

#include <stop_token>
#include <thread>

#include "error.h"
#include "files.h"

namespace zek {

class InterruptGuard {
 public:
  /// Blocks the three signals in this thread, and so in every thread it
  /// starts afterwards, and watches for them in a thread of its own. Where
  /// the watch cannot be set up, the signals act as usual.
  InterruptGuard();
  /// Stops watching and restores the signal mask; a signal that came after
  /// the watch ended is delivered then.
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  friend bool interrupted();
  friend sigset_t signal_mask_for_children();
  friend void wait_for_input(int fd);
  void watch();
  /// Takes a signal waiting in the signalfd, if any: records it and
  /// requests the stop. Under the lock that interrupted() takes.
  bool take_signal();

  sigset_t previous_mask_{};
  Fd signals_;  // a signalfd for the three signals
  Fd wake_;     // an eventfd that ends the watch
  Fd caught_;   // an eventfd, readable once a signal was caught
  std::stop_source stop_;
  std::thread watcher_;
};

/// The signal mask a child is to start with: the calling thread's, as it
/// was before a guard blocked the three signals.
sigset_t signal_mask_for_children();

/// Waits until `fd` can be read. Throws WorkStopped when a guard catches a
/// signal first (or caught one already).
void wait_for_input(int fd);

/// Whether a guard caught a signal during this run.
bool signal_caught();
/// signal_caught(), or a signal is waiting for the guard's watcher, which
/// is then caught here (the stop is requested). A signal sent to zek before
/// its child ended is so always seen once the child has ended.
bool interrupted();

/// When a guard caught a signal during this run, ends the process by that
/// signal, as if it had never been caught; otherwise returns.
void end_by_caught_signal();

}  // namespace zek
