#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "files.h"
#include "operations.h"
#include "store.h"

namespace zek {

namespace {

// Every folder directly in the cache, in listing order; links and files are
// passed over.
Result<std::vector<std::string>> cached_dirs(const Cache& cache) {
  auto dir = open_file(cache.dir(), O_RDONLY | O_DIRECTORY);
  if (!dir) return dir.error();
  auto entries = list_dir(dir->get());
  if (!entries) return entries.error();
  std::vector<std::string> dirs;
  for (DirEntry& entry : *entries) {
    if (entry.is_dir) dirs.push_back(std::move(entry.name));
  }
  return dirs;
}

}  // namespace

Result<> clear_cache(Names names, const Cache& cache) {
  std::vector<std::string> doomed;
  if (names.empty()) {
    auto dirs = cached_dirs(cache);
    if (!dirs) return dirs.error();
    doomed = std::move(*dirs);
  } else {
    for (const std::string& name : names) {
      if (!is_dir(cache.clone_dir(name))) return AppError(name + " not found in cache");
    }
    doomed.assign(names.begin(), names.end());
  }
  for (const std::string& name : doomed) {
    // Moved aside first: a deletion cut off half-way leaves a temporary
    // folder that the next run removes, never half a clone.
    auto trash = cache.make_temp_dir();
    if (!trash) return trash.error();
    if (::rename(cache.clone_dir(name).c_str(), join_path(trash->path(), name).c_str()) != 0) {
      return IoError::os(errno);
    }
    if (auto removed = trash->remove(); !removed) return removed;
  }
  return {};
}

}  // namespace zek
