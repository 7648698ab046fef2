// A look before each build (ZEK_REVIEW=on): the text the user reads before
// zek builds what a clone holds, made from the clone's own objects (no git
// command, no shell), and the mark of what the user last accepted.
//
// The mark is the reference refs/zek/reviewed in the clone. The text is the
// unified diff (3 lines of context) from the mark, or from master for an
// upgrade that has none, to the commit to be built; or, for a first build,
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

#include "error.h"

namespace zek {

inline constexpr std::string_view REVIEWED_REF = "refs/zek/reviewed";

/// The commit the user last accepted in this clone, if any.
std::optional<git_oid> reviewed_commit(git_repository* repository);
/// Moves the mark to `commit`.
Result<> mark_reviewed(git_repository* repository, const git_oid& commit);

/// The text to read before `commit` is built: the diff from `from`, or,
/// without one, every file of it.
Result<std::string> review_text(git_repository* repository, const git_oid& commit,
                                const std::optional<git_oid>& from);

/// `text` with every control character but tab and line feed escaped, and
/// invalid UTF-8 as U+FFFD.
std::string readable(std::string_view text);

}  // namespace zek
