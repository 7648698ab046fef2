#include <unistd.h>

#include <cerrno>
#include <optional>

#include "operations.h"
#include "repo.h"
#include "store.h"
#include "text.h"
#include "tools.h"

namespace zek {

namespace {

constexpr size_t ANSWER_LIMIT = 4096;

// Reads one answer line byte by byte, so that nothing after its line feed
// is taken from the standard input that makepkg and pacman share later.
// Gives nothing for a line longer than ANSWER_LIMIT, whose rest stays
// unread.
std::optional<std::string> read_answer() {
  std::string line;
  while (line.size() < ANSWER_LIMIT) {
    char byte;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal_stop("Failed to read stdin", IoError::os(errno));
    }
    if (got == 0) break;
    line += byte;
    if (byte == '\n') break;
  }
  if (line.size() == ANSWER_LIMIT && line.back() != '\n') return std::nullopt;
  if (!is_utf8(line)) fatal_stop("Failed to read stdin", IoError::invalid_data());
  return line;
}

bool ask_upgrade(const std::string& name) {
  print_out("Upgrade " + name + "? [Y/n] ");
  const auto answer = read_answer();
  if (!answer) return false;
  const std::string lowered = to_lower(*answer);
  const std::string_view trimmed = trim_end(lowered);
  return trimmed.empty() || trimmed == "y" || trimmed == "yes";
}

}  // namespace

Result<> update(Args args, std::string cache_dir) {
  auto names = packages_to_examine(args, cache_dir);
  if (!names) return names.error();

  std::vector<std::string> failed;
  for (const std::string& name : *names) {
    print_out("Checking " + name + "\n");
    // Names from the list are checked here, at their turn.
    if (auto checked = check_package_name(name); !checked) return checked;
    const std::string folder = clone_dir(cache_dir, name);
    for (const std::string& lock : remove_stale_git_locks(folder)) {
      print_err("Removed " + lock + ", left behind by an interrupted run\n");
    }
    auto check = check_upstream(folder);
    if (!check) return check.error();
    if (!can_fast_forward(*check)) continue;

    if (!ask_upgrade(name)) {
      if (auto cleaned = clean_up_merge_state(*check); !cleaned) return cleaned;
      continue;
    }
    // The branch moves only after a good build: a build that fails or is
    // cut off leaves it behind, and the next run offers the upgrade again.
    if (auto checked_out = check_out_fetched(*check); !checked_out) return checked_out;
    if (!run_makepkg(folder).succeeded()) {
      failed.push_back(name);
      continue;
    }
    if (auto recorded = record_upgrade(*check); !recorded) return recorded;
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
