// The socket under libgit2's HTTPS transport: zek registers its own plain
// socket stream (libgit2's TLS layer runs on top of it, whatever TLS
// library it was built with), so that no network step waits without bound
// on any libgit2 version. Connecting may take NetTimeouts::connect_seconds;
// a server that sends or takes nothing for NetTimeouts::io_seconds ends the
// step (both from the settings, settings.h).
//
// Each network step (one clone, fetch or listing, in the thread that runs it)
// holds a NetworkStep while libgit2 works for it. The sockets opened for the
// step belong to the run's Connections, which can cut them all at once; and
// the step keeps the failure of its connection itself (no address, no
// connection, an error or a timeout while sending or receiving), because the
// TLS layer above replaces libgit2's error text with its own and a server
// that could not be reached must be told apart from one that answered.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace zek {

struct NetTimeouts {
  int connect_seconds = 30;
  int io_seconds = 60;
};

/// Makes libgit2 open its connections through zek's stream, after
/// git_libgit2_init; false when libgit2 refuses.
bool register_timed_socket_stream(NetTimeouts timeouts);

struct StreamFailure {
  std::optional<std::string> timeout;  // the text of a timeout, when it was one
};

/// The connections of one run to git servers. While refusing, every open
/// connection is shut down and no new one is made, so that network steps
/// running in other threads end at once (with an error) instead of running
/// to their timeouts.
///
/// Several pools may refuse at once while their work ends, each undoing
/// only its own refusal; a stop (an interrupt) refuses for the rest of the
/// run, whatever the pools undo.
class Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  /// Refuses (true) or takes back one earlier refusal (false).
  void refuse(bool refuse);
  /// Refuses from now on, for good.
  void stop();
  /// False while refusing: the socket is not to be used.
  bool add(int fd);
  /// Called before the socket is closed, so that its number is never shut
  /// down after being reused.
  void remove(int fd);

 private:
  std::mutex mutex_;
  void shut_down_all();

  std::set<int> open_;
  int refusals_ = 0;
  bool stopped_ = false;
};

/// One network step in the calling thread, from its start to its end: the
/// sockets libgit2 opens meanwhile in this thread belong to `connections`,
/// and their failure is kept here. Steps do not nest.
class NetworkStep {
 public:
  explicit NetworkStep(Connections& connections);
  ~NetworkStep();
  NetworkStep(const NetworkStep&) = delete;
  NetworkStep& operator=(const NetworkStep&) = delete;

  /// The connection failure this step met, if any.
  const std::optional<StreamFailure>& failure() const { return failure_; }

 private:
  friend struct StepAccess;
  Connections& connections_;
  std::optional<StreamFailure> failure_;
};

}  // namespace zek
