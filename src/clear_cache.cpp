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
Result<std::vector<std::string>> cached_folders(const std::string& cache_dir) {
  auto dir = open_file(cache_dir, O_RDONLY | O_DIRECTORY);
  if (!dir) return dir.error();
  auto entries = list_folder(dir->get());
  if (!entries) return entries.error();
  std::vector<std::string> folders;
  for (FolderEntry& entry : *entries) {
    if (entry.is_folder) folders.push_back(std::move(entry.name));
  }
  return folders;
}

}  // namespace

Result<> clear_cache(Args args, std::string cache_dir) {
  std::vector<std::string> names;
  if (args.size() < 3) {
    auto folders = cached_folders(cache_dir);
    if (!folders) return folders.error();
    names = std::move(*folders);
  } else {
    if (auto checked = check_package_names(args); !checked) return checked;
    for (size_t i = 2; i < args.size(); ++i) {
      if (!is_dir(clone_dir(cache_dir, args[i]))) return AppError(args[i] + " not found in cache");
    }
    names.assign(args.begin() + 2, args.end());
  }
  for (const std::string& name : names) {
    // Moved aside first: a deletion cut off half-way leaves a temporary
    // folder that the next run removes, never half a clone.
    auto trash = make_temp_folder(cache_dir);
    if (!trash) return trash.error();
    if (::rename(clone_dir(cache_dir, name).c_str(), clone_dir(trash->path(), name).c_str()) != 0) {
      return IoError::os(errno);
    }
    if (auto removed = trash->remove(); !removed) return removed;
  }
  return {};
}

}  // namespace zek
