// The socket under libgit2's HTTPS transport: zek registers its own plain
// socket stream (libgit2's TLS layer runs on top of it, whatever TLS
// library it was built with), so that no network step waits without bound
// on any libgit2 version. Connecting may take ZEK_CONNECT_TIMEOUT seconds
// (30 by default); a server that sends or takes nothing for
// ZEK_IO_TIMEOUT seconds (60 by default) ends the step.
//
// A failure of the connection itself (no address, no connection, an error
// or a timeout while sending or receiving) is remembered for the thread that
// met it: the TLS layer replaces libgit2's error text with its own, and a
// server that could not be reached is told apart from one that answered.
// last_git_error takes it back.
#pragma once

#include <optional>
#include <string>

namespace zek {

struct NetTimeouts {
  int connect_seconds = 30;
  int io_seconds = 60;
};

/// The timeouts from the environment.
/// Throws FatalStop, naming the variable, for a value that is not a whole
/// number of seconds from 1 to 86400.
NetTimeouts read_net_timeouts();

/// Makes libgit2 open its connections through zek's stream, after
/// git_libgit2_init; false when libgit2 refuses.
bool register_timed_socket_stream(NetTimeouts timeouts);

struct StreamFailure {
  std::optional<std::string> timeout;  // the text of a timeout, when it was one
};

/// The connection failure met by this thread since the last call, if any;
/// taking it clears it.
std::optional<StreamFailure> take_stream_failure();

/// While on, every open connection is shut down and no new one is made, so
/// that network steps running in other threads end at once (with an error)
/// instead of running to their timeouts. For ending work nobody waits for.
void refuse_connections(bool refuse);

}  // namespace zek
