// The local package store: the cache folder (one git clone per package) and
// the tracked list `.pkglist`, one package name per line.
//
// Entries match a name only as whole lines (after trimming white space), and
// the list is never left half-written: an addition is one append, and a
// rewrite goes through a temporary file that is renamed over the old list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files.h"

namespace zek {

inline constexpr std::string_view TRACKED_LIST_NAME = ".pkglist";

std::string tracked_list_path(const std::string& cache_dir);
/// `cache_dir` + "/" + name.
std::string clone_dir(const std::string& cache_dir, std::string_view name);

/// Refuses a name that would address something other than its own folder
/// in the cache: empty, ".", ".." or holding a "/".
Result<> check_package_name(std::string_view name);
/// check_package_name over args[2] onward.
Result<> check_package_names(const std::vector<std::string>& args);

/// Records `name` unless an entry already matches it. Only a failure to
/// open (or create) the list is reported.
Result<> track_package(const std::string& cache_dir, std::string_view name);
/// Every line of the list, trimmed, in file order (empty lines kept).
Result<std::vector<std::string>> read_tracked_list(const std::string& cache_dir);
/// The names that have a clone folder; " not installed" on standard error
/// for each of the others, all before returning.
std::vector<std::string> select_cached_packages(const std::vector<std::string>& names,
                                                const std::string& cache_dir);

/// The packages an operation examines: those named in args[2] onward that
/// have a clone folder (names checked first), or, with no names, every
/// entry of the tracked list.
Result<std::vector<std::string>> packages_to_examine(const std::vector<std::string>& args,
                                                     const std::string& cache_dir);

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

/// Whether folder + "/PKGBUILD" exists (links followed).
bool has_pkgbuild(const std::string& folder);

}  // namespace zek
