// The cache folder (~/.cache/zek): one git clone per package, in a folder
// named after it; the tracked list; the lock that lets one run at a time
// change the cache; and the temporary folders in which work is done before
// it is renamed into place. A Cache value owns the folder's path and, once
// taken, its lock; which names have a clone folder is asked here too.
// Reading and writing the tracked list is store.h's job.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files.h"

namespace zek {

inline constexpr std::string_view TRACKED_LIST_NAME = ".pkglist";
inline constexpr std::string_view LOCK_FILE_NAME = ".lock";
/// Prefix of the temporary folders that runs make in the cache; no package
/// name can start with "." (check_package_name), so none is ever a clone.
inline constexpr std::string_view TEMP_DIR_PREFIX = ".zek-tmp-";

class Cache {
 public:
  explicit Cache(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  /// The clone folder of a package; the name has passed check_package_name.
  std::string clone_dir(std::string_view name) const { return join_path(dir_, name); }
  std::string tracked_list() const { return join_path(dir_, TRACKED_LIST_NAME); }

  /// Takes the exclusive lock on the cache (the file `.lock`, created when
  /// missing) without waiting; it is held while this Cache lives, and
  /// children never inherit it. Another run holding it is an AppError.
  Result<> lock();
  /// Removes what killed runs left in the cache: temporary folders and
  /// temporary copies of the tracked list. Only for a run holding the lock;
  /// what cannot be removed is left for a later run.
  void remove_leftovers() const;
  /// A fresh temporary folder in the cache, named TEMP_DIR_PREFIX + six
  /// random characters: work happens there and is renamed into place whole.
  Result<TempDir> make_temp_dir() const;

 private:
  std::string dir_;
  Fd lock_;
};

/// Refuses a name that would address something other than its own folder
/// in the cache, or reach a tool as an option: empty, holding a "/", or
/// starting with "." (the cache's own files) or "-".
Result<> check_package_name(std::string_view name);
/// check_package_name over every name, in order: the first bad one.
Result<> check_package_names(std::span<const std::string> names);

/// Names split into those with a clone folder and those without, each in
/// the order given.
struct Selection {
  std::vector<std::string> names;
  std::vector<std::string> missing;
};
Selection select_cached_packages(std::span<const std::string> names, const Cache& cache);

/// Whether dir + "/PKGBUILD" exists (links followed): a package's folder.
bool has_pkgbuild(const std::string& dir);

/// Removes the git lock files ("*.lock") under a clone's .git folder and
/// gives their paths. Only while the cache lock is held: then no other zek
/// can be writing there, and such a file is what a killed run left behind.
std::vector<std::string> remove_stale_git_locks(const std::string& clone);

/// Where a run's temporary folders go: into the cache, for the runs that
/// hold its lock, else private folders under /tmp (nobody can plant a
/// folder or a link where one goes).
enum class TempFolders : std::uint8_t { in_cache, private_tmp };
Result<TempDir> make_run_temp_dir(const Cache& cache, TempFolders where);

}  // namespace zek
