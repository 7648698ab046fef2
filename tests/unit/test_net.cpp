// The run's connections: who may refuse them, and who may take that back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net.h"

namespace zek {
namespace {

// A connected socket, closed at the end of the test.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
};

// Whether a socket made now would be let through.
bool accepts(Connections& connections) {
  const SocketPair socket;
  const bool added = connections.add(socket.fds[0]);
  if (added) connections.remove(socket.fds[0]);
  return added;
}

TEST(Connections, RefusalsAreUndoneOneAtATime) {
  Connections connections;
  EXPECT_TRUE(accepts(connections));
  connections.refuse(true);  // two pools end their work at once
  connections.refuse(true);
  EXPECT_FALSE(accepts(connections));
  connections.refuse(false);  // the first has ended; the second still cuts
  EXPECT_FALSE(accepts(connections));
  connections.refuse(false);
  EXPECT_TRUE(accepts(connections));
}

TEST(Connections, AStopOutlastsEveryRefusal) {
  Connections connections;
  connections.refuse(true);
  connections.stop();
  connections.refuse(false);  // a pool ending after the interrupt
  EXPECT_FALSE(accepts(connections));
  connections.refuse(true);
  connections.refuse(false);
  EXPECT_FALSE(accepts(connections));
}

TEST(Connections, RefusingShutsDownWhatIsOpen) {
  Connections connections;
  const SocketPair socket;
  ASSERT_TRUE(connections.add(socket.fds[0]));
  connections.refuse(true);
  char byte = 0;
  // Shut down: the peer reads the end at once instead of waiting.
  EXPECT_EQ(read(socket.fds[1], &byte, 1), 0);
  connections.remove(socket.fds[0]);
  connections.refuse(false);
}

}  // namespace
}  // namespace zek
