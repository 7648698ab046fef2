/*
 * Takes an advisory lock on a file inside the cache folder, clears away what interrupted runs left
 * there, and sorts package names by whether a folder exists for them. The clean-ups delete files
 * that a live run could be using, so lock() has to succeed before either is called. They are best
 * effort: a folder that cannot be opened or listed is passed over without an error. Names are
 * joined to the cache path unchecked, so they must have passed check_package_name first.
 */
#include "cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zek {

Result<> Cache::lock() {
  const std::string path = join_path(dir_, LOCK_FILE_NAME);
  // The lock belongs to the open descriptor, not to the file's existence, so a lock file that is
  // already there is simply opened and blocks nobody.
  auto opened = open_file(path, O_RDWR | O_CREAT | O_NONBLOCK, 0666);
  // A read-only cache can still be locked through an existing lock file.
  if (!opened) opened = open_file(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return opened.error();
  // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK instead of a wait; an interrupting signal
  // only repeats the attempt.
  while (flock(opened->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return AppError("Another zek run is using the cache; try again when it has finished.");
    }
    return IoError::os(errno);
  }
  // Closing the descriptor would release the lock, so it moves into the member and outlives this
  // call.
  lock_ = std::move(*opened);
  return {};
}

void Cache::remove_leftovers() const {
  auto dir = open_file(dir_, O_RDONLY | O_DIRECTORY);
  if (!dir) return;
  auto entries = list_dir(dir->get());
  if (!entries) return;
  // replace_file's temporaries: the list's name, a dot and six characters.
  const std::string list_temp_prefix = std::string(TRACKED_LIST_NAME) + ".";
  for (const DirEntry& entry : *entries) {
    const std::string_view name = entry.name;
    const bool temp_dir = entry.is_dir && name.starts_with(TEMP_DIR_PREFIX);
    // The prefix ".pkglist." has 9 characters, so only names of 15 match: ".pkglist.Ab12Cd" goes,
    // ".pkglist.old" stays.
    const bool list_temp =
        !entry.is_dir && name.starts_with(list_temp_prefix) && name.size() == list_temp_prefix.size() + 6;
    if (temp_dir || list_temp) (void)remove_tree(join_path(dir_, name));
  }
}

Result<TempDir> Cache::make_temp_dir() const { return TempDir::create(join_path(dir_, TEMP_DIR_PREFIX)); }

Result<TempDir> make_run_temp_dir(const Cache& cache, TempFolders where) {
  if (where == TempFolders::in_cache) return cache.make_temp_dir();
  return TempDir::create("/tmp/zek-");
}

Result<> check_package_name(std::string_view name) {
  // The empty test comes first because front() on an empty view is undefined. "a.b-c" passes;
  // "..", "-S" and "a/b" are refused.
  if (name.empty() || name.front() == '.' || name.front() == '-' ||
      name.find('/') != std::string_view::npos) {
    return AppError("Invalid package name: " + std::string(name));
  }
  return {};
}

Result<> check_package_names(std::span<const std::string> names) {
  for (const std::string& name : names) {
    if (auto checked = check_package_name(name); !checked) return checked;
  }
  return {};
}

namespace {

void collect_lock_files(int dir_fd, const std::string& path, std::vector<std::string>& removed) {
  auto entries = list_dir(dir_fd);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    const std::string child = join_path(path, entry.name);
    if (entry.is_dir) {
      // Object storage holds no lock files, and is by far the largest part.
      if (entry.name == "objects") continue;
      // Opened relative to the parent's descriptor and without following links, so a link put in
      // the folder's place after the listing makes the open fail instead of leading the walk
      // elsewhere.
      const Fd sub(openat(dir_fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) collect_lock_files(sub.get(), child, removed);
    } else if (entry.name.ends_with(".lock") && unlinkat(dir_fd, entry.name.c_str(), 0) == 0) {
      // Reached only when the unlink worked, so the result names files that are really gone.
      removed.push_back(child);
    }
  }
}

}  // namespace

std::vector<std::string> remove_stale_git_locks(const std::string& clone) {
  std::vector<std::string> removed;
  const std::string git_dir = join_path(clone, ".git");
  auto dir = open_file(git_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (dir) collect_lock_files(dir->get(), git_dir, removed);
  return removed;
}

Selection select_cached_packages(std::span<const std::string> names, const Cache& cache) {
  Selection selection;
  // Duplicates are kept: with only "foo" cached, foo, bar, foo gives names foo, foo and missing
  // bar.
  for (const std::string& name : names) {
    (is_dir(cache.clone_dir(name)) ? selection.names : selection.missing).push_back(name);
  }
  return selection;
}

bool has_pkgbuild(const std::string& dir) { return path_exists(join_path(dir, "PKGBUILD")); }

}  // namespace zek
