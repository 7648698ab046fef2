#include "interrupts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace zek {

namespace {

std::atomic<int> caught{0};
// The live guard's mask before it, and its "caught" eventfd; one guard at a
// time (the operations make none of their own).
std::atomic<bool> guarded{false};
sigset_t mask_before_guard;
std::atomic<int> caught_fd{-1};

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  const sigset_t set = interrupt_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, &previous_mask_) != 0) return;
  signals_ = Fd(signalfd(-1, &set, SFD_CLOEXEC));
  wake_ = Fd(eventfd(0, EFD_CLOEXEC));
  caught_ = Fd(eventfd(0, EFD_CLOEXEC));
  if (!signals_.valid() || !wake_.valid() || !caught_.valid()) {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    signals_.reset();
    return;
  }
  mask_before_guard = previous_mask_;
  guarded.store(true);
  caught_fd.store(caught_.get());
  watcher_ = std::thread([this] { watch(); });
}

InterruptGuard::~InterruptGuard() {
  if (!watcher_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
  watcher_.join();
  caught_fd.store(-1);
  guarded.store(false);
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void InterruptGuard::watch() {
  pollfd watched[] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((watched[1].revents & POLLIN) != 0) return;
    signalfd_siginfo info{};
    if ((watched[0].revents & POLLIN) != 0 && read(signals_.get(), &info, sizeof info) == sizeof info) {
      int none = 0;
      caught.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
      stop_.request_stop();
      const std::uint64_t one = 1;
      (void)!write(caught_.get(), &one, sizeof one);
    }
  }
}

sigset_t signal_mask_for_children() {
  sigset_t mask;
  if (guarded.load()) return mask_before_guard;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

void wait_for_input(int fd) {
  const int interrupt = caught_fd.load();
  if (interrupt < 0) return;  // no guard: a signal ends the process as usual
  pollfd watched[] = {{fd, POLLIN, 0}, {interrupt, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) >= 0) break;
    if (errno != EINTR) return;  // the read that follows meets the error itself
  }
  if ((watched[1].revents & POLLIN) != 0) throw WorkStopped{};
}

bool signal_caught() { return caught.load() != 0; }

void end_by_caught_signal() {
  const int signal_number = caught.load();
  if (signal_number == 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::signal(signal_number, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
}

}  // namespace zek
