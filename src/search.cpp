#include "ahead.h"
#include "files.h"
#include "index.h"
#include "interrupts.h"
#include "net.h"
#include "operations.h"
#include "report.h"
#include "repo.h"
#include "store.h"

namespace zek {

// Search keeps nothing: each clone goes to a private folder under /tmp, so
// nobody can plant a folder or a link where it goes, and is deleted again.
// The clones are made ahead of their turn, a few at a time; the answers
// still come one by one, in order, and a clone whose turn never comes is
// deleted with its folder.
Result<> search(Names names, const Cache&) {
  // An interrupt removes this run's folders before the run ends by it.
  const InterruptGuard interrupts;
  WorkAhead<Result<TempDir>> ahead(names.size(), FETCH_JOBS, [&](size_t i) -> Result<TempDir> {
    auto temp_dir = TempDir::create("/tmp/zek-");
    if (!temp_dir) return temp_dir;
    if (auto cloned = clone_package(names[i], join_path(temp_dir->path(), names[i])); !cloned) {
      return cloned.error();
    }
    return temp_dir;
  }, refuse_connections, interrupts.stop_token());

  PackageIndex index(interrupts.stop_token());
  for (size_t i = 0; i < names.size(); ++i) {
    Result<TempDir> temp_dir = ahead.take(i);
    if (!temp_dir) return temp_dir.error();
    bool found = has_pkgbuild(join_path(temp_dir->path(), names[i]));
    if (!found) {
      // Git knows package bases only; the index knows every package name.
      auto answer = index.bases(names.subspan(i, 1));
      if (interrupts.stop_token().stop_requested()) throw WorkStopped{};
      if (auto notice = index.take_notice()) print_err(*notice);
      const auto* bases = std::get_if<PackageBases>(&answer);
      found = bases != nullptr && bases->contains(names[i]);
    }
    print_out(names[i] + (found ? " is in the AUR\n" : " does not exist in the AUR\n"));
    if (auto removed = temp_dir->remove(); !removed) return removed;
  }
  return {};
}

}  // namespace zek
