// The local package store: the cache folder (one git clone per package) and
// the tracked list `.pkglist`, one package name per line.
//
// Entries match a name only as whole lines (after trimming white space), and
// the list is never left half-written: an addition is one append, and a
// rewrite goes through a temporary file that is renamed over the old list.
#pragma once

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

/// Takes the exclusive lock on the cache (the file `.lock`, created when
/// missing) without waiting; it is held while the returned Fd lives, and
/// children never inherit it. Another run holding it is an AppError.
Result<Fd> lock_cache(const std::string& cache_dir);
/// Removes what killed runs left in the cache: temporary folders and
/// temporary copies of the tracked list. Only for a run holding the lock;
/// what cannot be removed is left for a later run.
void remove_leftovers(const std::string& cache_dir);
/// A fresh temporary folder in the cache, named TEMP_DIR_PREFIX + six
/// random characters: work happens there and is renamed into place whole.
Result<TempDir> make_temp_dir(const std::string& cache_dir);

std::string tracked_list_path(const std::string& cache_dir);
/// `cache_dir` + "/" + name.
std::string clone_dir(const std::string& cache_dir, std::string_view name);

/// Refuses a name that would address something other than its own folder
/// in the cache, or reach a tool as an option: empty, holding a "/", or
/// starting with "." (the cache's own files) or "-".
Result<> check_package_name(std::string_view name);
/// check_package_name over every name, in order: the first bad one.
Result<> check_package_names(std::span<const std::string> names);

/// Records `name` unless an entry already matches it. A list that cannot be
/// read counts as empty; a failure to open the list, or to append (the
/// partial entry is taken back), is reported.
Result<> track_package(const std::string& cache_dir, std::string_view name);
/// Every line of the list, trimmed, in file order (empty lines kept). The
/// list must be a regular file of at most 16 MiB, as for every read of it.
Result<std::vector<std::string>> read_tracked_list(const std::string& cache_dir);
/// Names split into those with a clone folder and those without, each in
/// the order given.
struct Selection {
  std::vector<std::string> names;
  std::vector<std::string> missing;
};
Selection select_cached_packages(std::span<const std::string> names, const std::string& cache_dir);

/// The packages an operation examines: the given names that have a clone
/// folder (the others are `missing`, for the caller to report), or, with no
/// names, every entry of the tracked list.
Result<Selection> packages_to_examine(std::span<const std::string> names, const std::string& cache_dir);

/// The tracked list held open for a read-modify-write.
struct TrackedList {
  Fd file;
  std::string path;
  std::string text;
};

Result<TrackedList> open_tracked_list(const std::string& cache_dir);
bool is_tracked(std::string_view text, std::string_view name);
/// Removes every entry matching `name`, with its line ending.
void untrack_package(std::string& text, std::string_view name);
/// Replaces the list on disk by `list.text` atomically, keeping its
/// permission bits; on failure the old list stays whole. Closes the list.
Result<> save_tracked_list(TrackedList list);

/// Whether dir + "/PKGBUILD" exists (links followed).
bool has_pkgbuild(const std::string& dir);

}  // namespace zek
