#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "operations.h"
#include "store.h"

namespace zek {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

// Every folder directly in the cache, in listing order; links and files are
// passed over.
Result<std::vector<std::string>> cached_folders(const std::string& cache_dir) {
  std::unique_ptr<DIR, CloseDir> dir(opendir(cache_dir.c_str()));
  if (!dir) return IoError::os(errno);
  std::vector<std::string> folders;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return IoError::os(errno);
      return folders;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      if (fstatat(dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return IoError::os(errno);
      }
      folder = S_ISDIR(status.st_mode);
    }
    if (folder) folders.emplace_back(name);
  }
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
    if (auto removed = remove_tree(clone_dir(cache_dir, name)); !removed) return removed;
  }
  return {};
}

}  // namespace zek
