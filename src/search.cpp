#include "ahead.h"
#include "files.h"
#include "index.h"
#include "interrupts.h"
#include "mirror.h"
#include "net.h"
#include "operations.h"
#include "progress.h"
#include "report.h"
#include "repo.h"
#include "store.h"

namespace zek {

// Search keeps nothing: each clone goes to a private folder under /tmp, so
// nobody can plant a folder or a link where it goes, and is deleted again.
// The clones are made ahead of their turn, a few at a time; the answers
// still come one by one, in order, and a clone whose turn never comes is
// deleted with its folder. When the AUR is silent, the answers come from
// its mirror's branches, fetched into a private folder under /tmp too.
Result<> search(Names names, const Cache&) {
  // An interrupt removes this run's folders before the run ends by it.
  const InterruptGuard interrupts;
  Mirror mirror(read_mirror_setting(), [] { return TempDir::create("/tmp/zek-"); }, interrupts.stop_token());
  // Absent: not cloned, the AUR was silent by then.
  using Clone = std::optional<Result<TempDir>>;
  WorkAhead<Clone> ahead(names.size(), FETCH_JOBS, [&](size_t i) -> Clone {
    if (mirror.aur_silent()) return std::nullopt;
    auto temp_dir = TempDir::create("/tmp/zek-");
    if (!temp_dir) return temp_dir;
    if (auto cloned = clone_package(names[i], join_path(temp_dir->path(), names[i])); !cloned) {
      mirror.note_failure(cloned.error());
      return cloned.error();
    }
    return temp_dir;
  }, refuse_connections, interrupts.stop_token());

  PackageIndex index(interrupts.stop_token());
  for (size_t i = 0; i < names.size(); ++i) {
    Clone clone = [&] {
      const ProgressShown progress;
      return ahead.take(i);
    }();
    TempDir* temp_dir = nullptr;
    bool found = false;
    if (!clone.has_value() || (!*clone && mirror.note_failure(clone->error()))) {
      // The branches of this name and of every name after it, together.
      const AppError aur_failure = clone.has_value() ? clone->error() : AppError(mirror.aur_error());
      const bool fetched = [&] {
        const ProgressShown progress;
        return mirror.fetch(names.subspan(i)).ok();
      }();
      if (interrupts.stop_token().stop_requested()) throw WorkStopped{};
      if (!fetched) return aur_failure;
      if (auto notice = mirror.take_notice()) print_err(*notice);
      found = mirror.has_pkgbuild(names[i]);
    } else {
      if (!*clone) return clone->error();
      temp_dir = &clone->value();
      found = has_pkgbuild(join_path(temp_dir->path(), names[i]));
      if (!found && !mirror.aur_silent()) {
        // Git knows package bases only; the index knows every package name.
        auto answer = index.bases(names.subspan(i, 1));
        if (interrupts.stop_token().stop_requested()) throw WorkStopped{};
        if (auto notice = index.take_notice()) print_err(*notice);
        const auto* bases = std::get_if<PackageBases>(&answer);
        found = bases != nullptr && bases->contains(names[i]);
      }
    }
    print_out(names[i] + (found ? " is in the AUR\n" : " does not exist in the AUR\n"));
    if (temp_dir != nullptr) {
      if (auto removed = temp_dir->remove(); !removed) return removed;
    }
  }
  return {};
}

}  // namespace zek
