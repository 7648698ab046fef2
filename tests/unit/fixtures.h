// Shared helpers of the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace zek::test {

/// A fresh folder per test, removed afterwards even when an assertion
/// failed; kept when ZEK_KEEP_TEST_DIRS is set, for inspection.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// The set-up helpers throw on failure, so that a broken set-up stops the
// test (or its SetUp) at once; GoogleTest reports the exception.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
/// Runs a shell command line (test set-up only).
void shell(const std::string& command);
/// Standard output of a shell command line, without its last line feed.
std::string shell_output(const std::string& command);
/// `names` joined by commas, for comparing and showing lists.
std::string joined(std::span<const std::string> names);

}  // namespace zek::test
