/*
 * Keeps a single progress line on standard error for the git transfers of all threads. Each
 * Transfer enters itself in the shared ProgressLine, libgit2 then calls on_progress with new
 * counts, and draw decides whether the oldest transfer may be shown. ProgressShown objects are
 * counted, and the line is drawn only while that count is above zero. One mutex guards the list,
 * the count, the drawing state and the counts of the transfers. Without a terminal nothing is
 * registered or drawn, but stop requests still work.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <mutex>

#include "files.h"

namespace zek {

namespace {

constexpr std::chrono::milliseconds REDRAW_EVERY{100};
constexpr std::string_view ERASE = "\r\033[K";

bool to_terminal() {
  // Asked once, so that a Transfer's constructor and destructor agree on whether it is in the
  // list.
  static const bool yes = ::isatty(STDERR_FILENO) == 1;
  return yes;
}

// The line is a courtesy: a write that fails is not reported.
void write_err(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

// A line as wide as the terminal or wider would wrap, and the erasure
// reaches only its last row.
size_t terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace

// The one line of the process, shared by every thread.
struct ProgressLine {
  std::mutex mutex;
  std::list<const Transfer*> in_flight;  // oldest first
  int shown_by = 0;                      // ProgressShown that exist
  bool drawn = false;
  std::chrono::steady_clock::time_point drawn_at;

  static ProgressLine& instance() {
    static ProgressLine line;
    return line;
  }

  // Callers hold the mutex.
  void erase() {
    if (!drawn) return;
    write_err(ERASE);
    drawn = false;
  }

  // `at_once` lifts only the 100 ms limit between redraws; the need for a ProgressShown and for a
  // transfer of at least SHOW_AFTER stays.
  void draw(std::chrono::steady_clock::time_point now, bool at_once) {
    if (shown_by == 0 || in_flight.empty()) return;
    const Transfer& oldest = *in_flight.front();
    if (now - oldest.started_ < SHOW_AFTER) return;
    if (drawn && !at_once && now - drawn_at < REDRAW_EVERY) return;
    std::string text = progress_text(oldest.name_, oldest.latest_);
    // On 80 columns at most 79 bytes remain, which keeps the cursor on the same row.
    text.resize(std::min(text.size(), terminal_columns() - 1));
    // The code at the end clears what a longer earlier text left behind.
    write_err("\r" + text + "\033[K");
    drawn = true;
    drawn_at = now;
  }
};

std::string size_text(uint64_t bytes) {
  static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // 1536 bytes give "1.5 KiB"; 1048575 bytes are 1023.999 KiB and so move on to "1.0 MiB". TiB is
  // the last unit and just grows.
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.95 and up would show as "1024.0": the next unit then.
  while (value >= 1023.95 && unit + 1 < std::size(UNITS)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

std::string progress_text(std::string_view name, const git_indexer_progress& stats) {
  // Widened to 64 bits first, as 50 million objects times 100 would overflow 32 bits. The total is
  // zero until it is known, and that shows as 0%.
  const unsigned percent =
      stats.total_objects == 0
          ? 0
          : static_cast<unsigned>(uint64_t{stats.received_objects} * 100 / stats.total_objects);
  return "Receiving " + std::string(name) + ": " + std::to_string(percent) + "% (" +
         std::to_string(stats.received_objects) + "/" + std::to_string(stats.total_objects) + " objects, " +
         size_text(stats.received_bytes) + ")";
}

Transfer::Transfer(std::string name, std::stop_token stop)
    : name_(std::move(name)), stop_(std::move(stop)), started_(std::chrono::steady_clock::now()) {
  if (!to_terminal()) return;
  ProgressLine& line = ProgressLine::instance();
  const std::lock_guard lock(line.mutex);
  line.in_flight.push_back(this);
}

Transfer::~Transfer() {
  if (!to_terminal()) return;
  ProgressLine& line = ProgressLine::instance();
  const std::lock_guard lock(line.mutex);
  // Must be worked out before the removal, which changes the front. A drawn line implies a
  // non-empty list, so front() is valid here.
  const bool was_shown = line.drawn && line.in_flight.front() == this;
  line.in_flight.remove(this);
  if (!was_shown) return;
  // The next transfer in flight, if any is old enough, takes the line over.
  line.erase();
  line.draw(std::chrono::steady_clock::now(), true);
}

// libgit2 keeps the bare pointer, so this object must outlive the clone or fetch that uses
// `callbacks`.
void Transfer::attach(git_remote_callbacks& callbacks) {
  callbacks.transfer_progress = on_progress;
  callbacks.payload = this;
}

int Transfer::on_progress(const git_indexer_progress* stats, void* payload) {
  auto* transfer = static_cast<Transfer*>(payload);
  // A negative return makes libgit2 abort the transfer. This comes before the terminal test so
  // that a stop also works when nothing is shown.
  if (transfer->stop_.stop_requested()) return -1;
  if (!to_terminal()) return 0;
  ProgressLine& line = ProgressLine::instance();
  const std::lock_guard lock(line.mutex);
  // Written under the mutex because a draw from another thread may read it.
  transfer->latest_ = *stats;
  line.draw(std::chrono::steady_clock::now(), false);
  return 0;
}

ProgressShown::ProgressShown() {
  if (!to_terminal()) return;
  ProgressLine& line = ProgressLine::instance();
  const std::lock_guard lock(line.mutex);
  ++line.shown_by;
  line.draw(std::chrono::steady_clock::now(), true);
}

ProgressShown::~ProgressShown() {
  if (!to_terminal()) return;
  ProgressLine& line = ProgressLine::instance();
  const std::lock_guard lock(line.mutex);
  if (--line.shown_by == 0) line.erase();
}

}  // namespace zek
