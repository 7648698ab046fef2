#include <cerrno>
#include <new>
#include <optional>

#include "ahead.h"
#include "files.h"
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
Result<> search(Names names, const std::string&) {
  std::vector<std::optional<Result<TempDir>>> clones(names.size());
  WorkAhead ahead(names.size(), FETCH_JOBS, [&](size_t i) {
    try {
      auto temp_dir = TempDir::create("/tmp/zek-");
      if (!temp_dir) {
        clones[i].emplace(temp_dir.error());
      } else if (auto cloned = clone_package(names[i], clone_dir(temp_dir->path(), names[i])); !cloned) {
        clones[i].emplace(cloned.error());
      } else {
        clones[i].emplace(std::move(*temp_dir));
      }
    } catch (const std::bad_alloc&) {
      clones[i].emplace(IoError::os(ENOMEM));
    }
  });

  for (size_t i = 0; i < names.size(); ++i) {
    ahead.wait_for(i);
    std::optional<Result<TempDir>>& slot = clones[i];
    if (!slot.has_value()) return AppError("No clone was made for " + names[i]);  // the pool's promise broken
    Result<TempDir>& temp_dir = *slot;
    if (!temp_dir) return temp_dir.error();
    const bool found = has_pkgbuild(clone_dir(temp_dir->path(), names[i]));
    print_out(names[i] + (found ? " is in the AUR\n" : " does not exist in the AUR\n"));
    if (auto removed = temp_dir->remove(); !removed) return removed;
  }
  return {};
}

}  // namespace zek
