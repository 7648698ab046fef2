// The tracked list `.pkglist` in the cache folder, one package name per
// line: what zek installed and looks after.
//
// Entries match a name only as whole lines (after trimming white space), and
// the list is never left half-written: an addition is one append, and a
// rewrite goes through a temporary file that is renamed over the old list.
// A list that is a symbolic link stays one: both go to the link's target.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache.h"
#include "error.h"
#include "files.h"

namespace zek {

/// Records `name` unless an entry already matches it. A list that cannot be
/// read counts as empty; a failure to open the list, or to append (the
/// partial entry is taken back), is reported.
Result<> track_package(const Cache& cache, std::string_view name);
/// Every line of the list, trimmed, in file order (empty lines kept). The
/// list must be a regular file of at most 16 MiB, as for every read of it.
Result<std::vector<std::string>> read_tracked_list(const Cache& cache);
/// The packages an operation examines: the given names that have a clone
/// folder (the others are `missing`, for the caller to report), or, with no
/// names, every entry of the tracked list.
Result<Selection> packages_to_examine(std::span<const std::string> names, const Cache& cache);

/// The tracked list held open for a read-modify-write. `path` is the file
/// itself: the target when the list is a symbolic link.
struct TrackedList {
  Fd file;
  std::string path;
  std::string text;
};

Result<TrackedList> open_tracked_list(const Cache& cache);
bool is_tracked(std::string_view text, std::string_view name);
/// The names the list's text tracks, in its order, each once.
std::vector<std::string> tracked_names(std::string_view text);
/// Removes every entry matching `name`, with its line ending.
void untrack_package(std::string& text, std::string_view name);
/// Replaces the list on disk by `list.text` atomically, keeping its
/// permission bits; on failure the old list stays whole. Closes the list.
Result<> save_tracked_list(TrackedList list);

}  // namespace zek
