// zek's socket stream under libgit2's transports: connections with
// deadlines, the run's Connections that can cut them, and the failure of a
// connection kept for the step that met it.
#include "net.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/stream.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if __has_include(<git2/sys/errors.h>)
#include <git2/sys/errors.h>  // git_error_set_str moved here in libgit2 1.8
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "report.h"

namespace zek {

namespace {

// Written by register_timed_socket_stream and read without a lock by each connect, read and write,
// so it must be set before other threads use the network.
NetTimeouts configured;

}  // namespace

// The step that the calling thread runs now: set and cleared by the step's
// own lifetime, so that no failure is ever read by another step.
struct StepAccess {
  static thread_local NetworkStep* current;
  // A later plain error never replaces what is kept, but a later timeout does: a timeout followed
  // by a plain error leaves the timeout's text. Outside a step there is nowhere to keep a failure,
  // and it is dropped.
  static void record(std::optional<std::string> timeout) {
    if (current == nullptr) return;
    // A timeout says more than the error the TLS layer met after it.
    if (timeout.has_value() || !current->failure_.has_value())
      current->failure_ = StreamFailure{std::move(timeout)};
  }
  // Null outside a step; a socket opened then belongs to no Connections and cannot be cut through
  // one.
  static Connections* connections() { return current != nullptr ? &current->connections_ : nullptr; }
};
thread_local NetworkStep* StepAccess::current = nullptr;

// The pointer is thread-local, so a step must end in the thread that began it. The destructor
// clears the pointer and does not restore an earlier one.
NetworkStep::NetworkStep(Connections& connections) : connections_(connections) { StepAccess::current = this; }
NetworkStep::~NetworkStep() { StepAccess::current = nullptr; }

// The caller holds mutex_. Shutting down wakes a thread that polls the socket but leaves the
// descriptor open, so its number stays taken until the owning stream closes it.
void Connections::shut_down_all() {
  for (const int fd : open_) shutdown(fd, SHUT_RDWR);
}

// Refusals are counted: after two pools refuse, one taking its refusal back leaves 1, and add
// still says no. Counting and cutting share one lock with add, so a new socket is either in the
// set and cut, or turned away.
void Connections::refuse(bool refuse) {
  const std::lock_guard lock(mutex_);
  refusals_ += refuse ? 1 : -1;
  if (refuse) shut_down_all();
}

void Connections::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  shut_down_all();
}

// On false the descriptor was not entered, and closing it is left to the caller.
bool Connections::add(int fd) {
  const std::lock_guard lock(mutex_);
  if (stopped_ || refusals_ > 0) return false;
  open_.insert(fd);
  return true;
}

void Connections::remove(int fd) {
  const std::lock_guard lock(mutex_);
  open_.erase(fd);
}

namespace {

struct Endpoint {
  std::string host;
  std::string port;
  int fd = -1;
  Connections* connections = nullptr;  // where the open socket is known
};

// libgit2 hands back the git_stream it was given; it is the first member, so
// the whole object is reached from it.
struct TimedSocket {
  git_stream stream;
  Endpoint* endpoint;
};

Endpoint& endpoint_of(git_stream* stream) { return *reinterpret_cast<TimedSocket*>(stream)->endpoint; }

std::string where(const Endpoint& endpoint) { return endpoint.host + ":" + endpoint.port; }

int fail(const std::string& message) {
  StepAccess::record(std::nullopt);
  git_error_set_str(GIT_ERROR_NET, message.c_str());
  return -1;
}

int timed_out(const std::string& message) {
  StepAccess::record(message);
  git_error_set_str(GIT_ERROR_NET, message.c_str());
  return -1;
}

// Waits until `fd` is ready for `events`; 0 when the time ran out.
int wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out again on each round, so signals cannot stretch the wait. Rounding up turns 0.4 ms
    // left into 1 ms; rounding down would give 0 and report a timeout early. Past the deadline,
    // poll still looks once without waiting.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd poller{fd, events, 0};
    const int ready = poll(&poller, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

std::chrono::steady_clock::time_point after(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// One address: a non-blocking connect, waited for until `deadline`.
// Gives the socket, -1 with errno set, or -2 when the time ran out.
int connect_one(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  const int fd =
      socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS) {
    // The socket becomes writable when the connect ends, whether it worked or not; SO_ERROR tells
    // which.
    const int ready = wait_for(fd, POLLOUT, deadline);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
    // Kept before close, which may change errno. The socket's own error comes first, else errno
    // from the failed poll or getsockopt.
    const int saved = ready == 0 ? 0 : (error != 0 ? error : errno);
    close(fd);
    if (ready == 0) return -2;
    errno = saved;
    return -1;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

int socket_connect(git_stream* stream) {
  Endpoint& endpoint = endpoint_of(stream);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int code = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found); code != 0) {
    return fail("failed to resolve address for " + endpoint.host + ": " + gai_strerror(code));
  }
  // All addresses share this one deadline: with 30 seconds, a first address that fails after 20
  // leaves 10 for the rest.
  const auto deadline = after(configured.connect_seconds);
  int last_error = ECONNREFUSED;
  bool out_of_time = false;
  for (const addrinfo* address = found; address != nullptr && !out_of_time; address = address->ai_next) {
    const int fd = connect_one(*address, deadline);
    // The socket is entered only once connected, so a refusal made during the connect is noticed
    // here, and no further address is tried.
    Connections* connections = StepAccess::connections();
    if (fd >= 0 && connections != nullptr && !connections->add(fd)) {
      close(fd);
      freeaddrinfo(found);
      return fail("connection to " + where(endpoint) + " given up: the run is ending");
    }
    if (fd >= 0) {
      endpoint.fd = fd;
      endpoint.connections = connections;
      break;
    }
    // A timeout ends the loop, since the shared deadline has passed. errno is read at once, before
    // freeaddrinfo can change it.
    out_of_time = fd == -2;
    if (fd == -1) last_error = errno;
  }
  freeaddrinfo(found);
  if (endpoint.fd >= 0) return 0;
  if (out_of_time) {
    return timed_out("could not connect to " + where(endpoint) + " within " +
                     std::to_string(configured.connect_seconds) + " seconds (ZEK_CONNECT_TIMEOUT)");
  }
  return fail("failed to connect to " + where(endpoint) + ": " + describe_errno(last_error));
}

int io_timed_out(const Endpoint& endpoint) {
  return timed_out("no answer from " + where(endpoint) + " within " + std::to_string(configured.io_seconds) +
                   " seconds (ZEK_IO_TIMEOUT)");
}

ssize_t socket_read(git_stream* stream, void* data, size_t length) {
  const Endpoint& endpoint = endpoint_of(stream);
  // Each call gets a fresh deadline, so a long transfer may outlast io_seconds as long as data
  // keeps coming. Within a call the deadline is fixed, however often the loop goes round.
  const auto deadline = after(configured.io_seconds);
  for (;;) {
    const ssize_t got = recv(endpoint.fd, data, length, 0);
    // 0 is the end of the stream, which a socket cut by Connections also gives after its buffered
    // data; it is not recorded as a failure.
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail("error receiving data from " + where(endpoint) + ": " + describe_errno(errno));
    }
    const int ready = wait_for(endpoint.fd, POLLIN, deadline);
    if (ready == 0) return io_timed_out(endpoint);
    if (ready < 0) return fail("error waiting for " + where(endpoint) + ": " + describe_errno(errno));
  }
}

ssize_t socket_write(git_stream* stream, const char* data, size_t length, int) {
  const Endpoint& endpoint = endpoint_of(stream);
  const auto deadline = after(configured.io_seconds);
  for (;;) {
    // Without MSG_NOSIGNAL, sending on a cut connection would raise SIGPIPE; with it, the call
    // fails with EPIPE. The count returned may be less than length.
    const ssize_t sent = send(endpoint.fd, data, length, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail("error sending data to " + where(endpoint) + ": " + describe_errno(errno));
    }
    const int ready = wait_for(endpoint.fd, POLLOUT, deadline);
    if (ready == 0) return io_timed_out(endpoint);
    if (ready < 0) return fail("error waiting for " + where(endpoint) + ": " + describe_errno(errno));
  }
}

int socket_close(git_stream* stream) {
  Endpoint& endpoint = endpoint_of(stream);
  if (endpoint.fd >= 0) {
    if (endpoint.connections != nullptr) endpoint.connections->remove(endpoint.fd);
    close(endpoint.fd);
  }
  // Makes a second close do nothing, as when socket_free follows an earlier close.
  endpoint.fd = -1;
  return 0;
}

void socket_free(git_stream* stream) {
  auto* timed = reinterpret_cast<TimedSocket*>(stream);
  // Must come before the deletes, because closing reads the endpoint.
  socket_close(stream);
  delete timed->endpoint;
  delete timed;
}

int socket_stream_new(git_stream** out, const char* host, const char* port) {
  // With nothrow, a failed allocation gives null and is reported as -1; deleting the null one of
  // the pair is harmless. The empty braces zero the stream, so it is marked neither encrypted nor
  // proxy-capable.
  auto* timed = new (std::nothrow) TimedSocket{};
  auto* endpoint = new (std::nothrow) Endpoint{host, port != nullptr ? port : "443", -1};
  if (timed == nullptr || endpoint == nullptr) {
    delete timed;
    delete endpoint;
    return fail("out of memory");
  }
  timed->endpoint = endpoint;
  timed->stream.version = GIT_STREAM_VERSION;
  timed->stream.connect = socket_connect;
  timed->stream.read = socket_read;
  timed->stream.write = socket_write;
  timed->stream.close = socket_close;
  timed->stream.free = socket_free;
  *out = &timed->stream;
  return 0;
}

}  // namespace

bool register_timed_socket_stream(NetTimeouts timeouts) {
  configured = timeouts;
  git_stream_registration registration{};
  registration.version = GIT_STREAM_VERSION;
  registration.init = socket_stream_new;
  // Only the plain stream is replaced; libgit2 keeps its own TLS stream, which opens its socket
  // through this one.
  return git_stream_register(GIT_STREAM_STANDARD, &registration) == 0;
}

}  // namespace zek
