/*
 * Collects one line of standard input and turns it into a yes or no. Both question readers go
 * through read_answer, then lower-case the line and trim its end before comparing. They differ in
 * what an empty answer means.
 */
#include "answer.h"

#include <unistd.h>

#include <cerrno>

#include "interrupts.h"
#include "report.h"
#include "text.h"

namespace zek {

std::optional<std::string> read_answer() {
  std::string line;
  while (line.size() < ANSWER_LIMIT) {
    char byte;
    wait_for_input(STDIN_FILENO);
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal_stop("Failed to read stdin", IoError::os(errno));
    }
    if (got == 0) break;
    line += byte;
    if (byte == '\n') break;
  }
  // 4096 bytes ending in a line feed are still a whole answer.
  if (line.size() == ANSWER_LIMIT && line.back() != '\n') return std::nullopt;
  if (!is_utf8(line)) fatal_stop("Failed to read stdin", IoError::invalid_data());
  return line;
}

bool read_yes_answer(bool end_of_input_is_yes) {
  const auto answer = read_answer();
  if (!answer) return false;
  // Only end of input gives an empty string; a bare Enter gives "\n", which passes here and is yes
  // once trimmed.
  if (answer->empty() && !end_of_input_is_yes) return false;
  const std::string lowered = to_lower(*answer);
  const std::string_view trimmed = trim_end(lowered);
  return trimmed.empty() || trimmed == "y" || trimmed == "yes";
}

bool read_confirmation() {
  const auto answer = read_answer();
  if (!answer) return false;
  const std::string lowered = to_lower(*answer);
  const std::string_view trimmed = trim_end(lowered);
  return trimmed == "y" || trimmed == "yes";
}

}  // namespace zek
