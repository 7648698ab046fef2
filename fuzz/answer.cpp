// The answer to a "[Y/n]" question, read from standard input (here a memfd
// in its place): at most one line and never more than 4 KiB of it, so that
// what follows stays for the next question or the next program.
#include "answer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz.h"
#include "report.h"
#include "text.h"

namespace {

int standard_input() {
  static const int fd = [] {
    const int made = memfd_create("zek-fuzz-answer", 0);
    if (made < 0 || dup2(made, STDIN_FILENO) < 0) std::abort();
    close(made);
    return STDIN_FILENO;
  }();
  return fd;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const int fd = standard_input();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  const std::string_view input = fuzz::as_text(data, size);
  bool yes = false;
  bool refused = false;
  try {
    yes = read_yes_answer();
  } catch (const FatalStop&) {
    refused = true;
  }

  // Up to the first line feed, and never past the bound.
  const size_t feed = input.find('\n');
  const size_t line_end = std::min({feed == std::string_view::npos ? size : feed + 1, size, ANSWER_LIMIT});
  FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(line_end));
  const std::string_view line = input.substr(0, line_end);
  const bool too_long = line.size() == ANSWER_LIMIT && line.back() != '\n';
  FUZZ_CHECK(!too_long || (!yes && !refused));
  // Only a line that is not UTF-8 is refused.
  FUZZ_CHECK(refused == (!too_long && !is_utf8(line)));

  // For plain ASCII, yes is "", "y" or "yes" in any case, white space after.
  if (!too_long &&
      std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lowered;
    for (const char c : line) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    while (!lowered.empty() && ascii_space(lowered.back())) lowered.pop_back();
    FUZZ_CHECK(yes == (lowered.empty() || lowered == "y" || lowered == "yes"));
  }
  return 0;
}
