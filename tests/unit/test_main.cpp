#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "git.h"

int main(int argc, char** argv) {
  // zek never sets a locale; the tests pin what the environment could vary.
  setenv("LC_ALL", "C", 1);
  setenv("TZ", "UTC", 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_AUTHOR_NAME", "Test", 1);
  setenv("GIT_AUTHOR_EMAIL", "test@example.invalid", 1);
  setenv("GIT_COMMITTER_NAME", "Test", 1);
  setenv("GIT_COMMITTER_EMAIL", "test@example.invalid", 1);
  // As in zek itself.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  // As zek's entry point does for the operations that use git.
  const zek::GitLibrary git({}, std::nullopt, std::nullopt);
  return RUN_ALL_TESTS();
}
