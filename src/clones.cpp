#include "clones.h"

#include <cerrno>
#include <cstdio>

#include "repo.h"
#include "store.h"

namespace zek {

Result<bool> clone_into_cache(const Cache& cache, const std::string& name) {
  const std::string clone = cache.clone_dir(name);
  if (path_exists(clone)) return true;  // built as it stands, as install does
  auto staging = cache.make_temp_dir();
  if (!staging) return staging.error();
  const std::string staged = join_path(staging->path(), name);
  if (!clone_package(name, staged)) return AppError("Failed to download target: " + name);
  if (!has_pkgbuild(staged)) {
    if (auto removed = staging->remove(); !removed) return removed.error();
    return false;
  }
  if (::rename(staged.c_str(), clone.c_str()) != 0) return IoError::os(errno);
  if (auto removed = staging->remove(); !removed) return removed.error();
  return true;
}

}  // namespace zek
