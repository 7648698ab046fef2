#include "clones.h"

#include <cerrno>
#include <cstdio>

#include "progress.h"
#include "repo.h"
#include "store.h"

namespace zek {

namespace {

// Clones `name` into `staged` from the AUR or, when it does not answer, from
// its mirror; false when the mirror has no such branch.
Result<bool> clone_package_anywhere(const std::string& name, const std::string& staged, Mirror& mirror) {
  const AppError failed("Failed to download target: " + name);
  if (!mirror.aur_silent()) {
    auto cloned = clone_package(name, staged);
    if (cloned) return true;
    if (!mirror.note_failure(cloned.error())) return failed;
  }
  if (!mirror.fetch(std::span(&name, 1))) return failed;  // the AUR's failure, as it stands
  if (!mirror.branch(name)) return false;
  const std::string origin = std::string(AUR_BASE_URL) + "/" + name;
  if (!mirror.clone(name, staged, origin)) return failed;
  return true;
}

}  // namespace

Result<bool> clone_into_cache(const Cache& cache, const std::string& name, Mirror& mirror) {
  const std::string clone = cache.clone_dir(name);
  if (path_exists(clone)) return true;  // built as it stands, as install does
  auto staging = cache.make_temp_dir();
  if (!staging) return staging.error();
  const std::string staged = join_path(staging->path(), name);
  auto cloned = [&] {
    const ProgressShown progress;
    return clone_package_anywhere(name, staged, mirror);
  }();
  if (!cloned) return cloned.error();
  if (!*cloned || !has_pkgbuild(staged)) {
    if (auto removed = staging->remove(); !removed) return removed.error();
    return false;
  }
  if (::rename(staged.c_str(), clone.c_str()) != 0) return IoError::os(errno);
  if (auto removed = staging->remove(); !removed) return removed.error();
  return true;
}

}  // namespace zek
