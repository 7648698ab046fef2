#include "interrupts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace zek {

namespace {

std::atomic<int> caught{0};

// The live guard (one at a time: the entry point makes it). A signal is
// taken from the guard's signalfd under `taking`, by its watcher or by a
// thread asking interrupted(), so that whoever takes it has recorded it
// before anyone else looks.
std::mutex taking;
InterruptGuard* live_guard = nullptr;  // under `taking`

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
  signals_ = Fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_ = Fd(eventfd(0, EFD_CLOEXEC));
  caught_ = Fd(eventfd(0, EFD_CLOEXEC));
  if (!signals_.valid() || !wake_.valid() || !caught_.valid()) {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    signals_.reset();
    return;
  }
  {
    const std::lock_guard lock(taking);
    live_guard = this;
  }
  watcher_ = std::thread([this] { watch(); });
}

InterruptGuard::~InterruptGuard() {
  if (!watcher_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
  watcher_.join();
  {
    const std::lock_guard lock(taking);
    live_guard = nullptr;
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

bool InterruptGuard::take_signal() {
  signalfd_siginfo info{};
  if (read(signals_.get(), &info, sizeof info) != sizeof info) return false;
  int none = 0;
  caught.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
  stop_.request_stop();
  const std::uint64_t one = 1;
  (void)!write(caught_.get(), &one, sizeof one);
  return true;
}

void InterruptGuard::watch() {
  pollfd watched[] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((watched[1].revents & POLLIN) != 0) return;
    if ((watched[0].revents & POLLIN) != 0) {
      const std::lock_guard lock(taking);
      (void)take_signal();
    }
  }
}

bool interrupted() {
  const std::lock_guard lock(taking);
  if (caught.load() != 0) return true;
  return live_guard != nullptr && live_guard->take_signal();
}

sigset_t signal_mask_for_children() {
  {
    const std::lock_guard lock(taking);
    if (live_guard != nullptr) return live_guard->previous_mask_;
  }
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

void wait_for_input(int fd) {
  int interrupt = -1;
  {
    const std::lock_guard lock(taking);
    if (live_guard != nullptr) interrupt = live_guard->caught_.get();
  }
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
