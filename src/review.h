// A look before each build (ZEK_REVIEW=on): the text the user reads before
// zek builds what a clone holds, made from the clone's own objects (no git
// command, no shell). Which commit it shows, from where, and whether the
// user accepted it already is the clone's state (clone_state.h).
//
// The text is the unified diff (3 lines of context) from the look's start
// to the commit to be built; or, without a start (a first build),
// every file of that commit, PKGBUILD first and then by path, each after a
// line "==> PATH" (a symbolic link as "==> PATH -> TARGET", a file with a
// NUL byte in its first 8,000 bytes as "==> PATH (binary, N bytes)").
// .SRCINFO, which makepkg writes from the PKGBUILD, is left out. Control
// characters but tab and line feed are escaped, as everything zek shows of
// a package is.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "scan.h"

namespace zek {

/// The text to read before `commit` is built: the diff from `from`, or,
/// without one, every file of it.
Result<std::string> review_text(git_repository* repository, const git_oid& commit,
                                const std::optional<git_oid>& from);

/// The files of `commit` that the recipe check reads: every file but
/// .SRCINFO (links aside), with its bytes and whether it is executable.
Result<std::vector<RecipeFile>> recipe_files(git_repository* repository, const git_oid& commit);

/// What the recipe check finds in `commit`: with `against_master`, only
/// what it adds to the clone's master (the same file, rule and line text
/// there count as known). Master is read only when there is a finding.
Result<std::vector<Finding>> recipe_findings(git_repository* repository, const git_oid& commit,
                                             bool against_master);

/// The same for a clone folder that is no git repository (made by hand):
/// its files as they are on disk, .git and links aside, each of at most
/// `limit` bytes (a larger one is kept at its first `limit` + 1 bytes, so
/// that the check knows it is too large).
Result<std::vector<RecipeFile>> recipe_files_on_disk(const std::string& folder, size_t limit);

/// `text` with every control character but tab and line feed escaped, and
/// invalid UTF-8 as U+FFFD.
std::string readable(std::string_view text);

}  // namespace zek
