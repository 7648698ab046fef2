/*
 * Gives each test a folder of its own and wraps the file and shell work that the tests do in it.
 * SetUp stores the folder's path, on which every path a test asks for is built, and TearDown
 * deletes the folder.
 */
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zek::test {

void TempDirTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zek-unit-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern must be a writable string and is the real
  // path afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void TempDirTest::TearDown() {
  // The folder stays only when the variable is set and the test failed as well.
  if (std::getenv("ZEK_KEEP_TEST_DIRS") == nullptr || !HasFailure()) {
    std::error_code ignored;
    // The error_code form does not throw, so a failed removal cannot fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string shell_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string joined(std::span<const std::string> names) {
  std::string text;
  for (const std::string& name : names) text.append(text.empty() ? "" : ",").append(name);
  return text;
}

}  // namespace zek::test
