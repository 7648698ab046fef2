#include <unistd.h>

#include <cerrno>

#include "operations.h"
#include "repo.h"
#include "store.h"
#include "text.h"
#include "tools.h"

namespace zek {

namespace {

// Reads one answer line byte by byte, so that nothing after its line feed
// is taken from the standard input that makepkg and pacman share later.
std::string read_answer() {
  std::string line;
  for (;;) {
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
  if (!is_utf8(line)) fatal_stop("Failed to read stdin", IoError::invalid_data());
  return line;
}

bool ask_upgrade(const std::string& name) {
  print_out("Upgrade " + name + "? [Y/n] ");
  const std::string answer = to_lower(read_answer());
  const std::string_view trimmed = trim_end(answer);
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
    auto check = check_upstream(folder);
    if (!check) return check.error();
    if (!can_fast_forward(*check)) continue;

    if (!ask_upgrade(name)) {
      if (auto cleaned = clean_up_merge_state(*check); !cleaned) return cleaned;
      continue;
    }
    auto previous = fast_forward_master(*check);
    if (!previous) return previous.error();
    if (!run_makepkg(folder).succeeded()) {
      // Put the branch back so that the next run offers the upgrade again.
      if (auto restored = restore_master(*check, *previous); !restored) return restored;
      failed.push_back(name);
    }
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
