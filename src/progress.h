// The progress of clones and fetches, as one line on standard error while
// the user waits for one, when standard error is a terminal; otherwise
// nothing of it is ever written.
//
// A Transfer stands for one clone or fetch in flight and gives libgit2 its
// progress callback; transfers may run in several threads at once. The line
// shows only while a ProgressShown exists (the caller is waiting for a
// transfer), only for a transfer older than SHOW_AFTER, and only the oldest
// transfer in flight: one line for all of them. When the last ProgressShown
// goes, the line is erased before its owner writes anything else, so it
// never mixes with the run's other lines.
#pragma once

#include <git2.h>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace zek {

inline constexpr std::chrono::milliseconds SHOW_AFTER{500};

/// "Receiving NAME: 45% (120/260 objects, 1.2 MiB)".
std::string progress_text(std::string_view name, const git_indexer_progress& stats);
/// "812 B", "12.5 KiB", "1.2 MiB", "3.0 GiB".
std::string size_text(uint64_t bytes);

/// One clone or fetch, from its start to its end.
class Transfer {
 public:
  /// `stop`, when requested, makes libgit2 end the transfer with an error.
  explicit Transfer(std::string name, std::stop_token stop = {});
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  /// Points `callbacks`' transfer_progress and payload at this transfer.
  void attach(git_remote_callbacks& callbacks);

 private:
  static int on_progress(const git_indexer_progress* stats, void* payload);

  std::string name_;
  std::stop_token stop_;
  std::chrono::steady_clock::time_point started_;
  git_indexer_progress latest_{};
  friend struct ProgressLine;
};

/// While one exists, the line may show; its end erases the line.
class ProgressShown {
 public:
  ProgressShown();
  ~ProgressShown();
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;
};

}  // namespace zek
