// Access to the AUR's git repositories through libgit2: cloning a package,
// and bringing a cached clone up to date by fetch, check-out and recording
// the upgrade. A GitLibrary (git.h) must exist while any of this runs.
//
// Nothing here writes a line; the clone and the fetch register a Transfer
// (progress.h) for the progress line. Every libgit2 failure becomes a GitError taken from
// the failing call and libgit2's last error, whose state is then cleared.
// Every libgit2 handle is owned by a unique_ptr and freed on every path.
#pragma once

#include <git2.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "git.h"

namespace zek {

/// Base address of the AUR git service, without a trailing "/".
inline constexpr std::string_view AUR_BASE_URL = ZEK_AUR_BASE_URL;
/// How many clones, fetches or upstream listings run at once when work is
/// done ahead: each is a few round trips to a server that takes many.
inline constexpr size_t FETCH_JOBS = 16;
/// How many of search's look-ups run at once (each in a folder in /tmp).
inline constexpr size_t LOOKUP_JOBS = 8;

/// The AUR's address of the package base `name`.
std::string package_url(std::string_view name);

/// Clones package_url(name) into `dir` with default options, over
/// `connections`; a stop requested through `stop` ends the transfer.
Result<> clone_package(std::string_view name, const std::string& dir, Connections& connections,
                       std::stop_token stop = {});

/// The commit each ref of the git server at `url` points at (HEAD among
/// them), from its reference listing alone: nothing is fetched. The user's
/// insteadOf rules apply to `url`; the connection goes over `connections`,
/// with the certificate checks and timeouts of the clones.
Result<std::map<std::string, git_oid>> list_remote_refs(const std::string& url, Connections& connections);

/// A fetched clone, with the analysis of the fetched `master` against HEAD.
/// Members are freed in reverse order: the fetched commit, then the
/// repository.
struct FetchedClone {
  Repository repository;
  AnnotatedCommit fetched;
  git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
};

/// Opens the clone at `path` and fetches `master` from "origin"; gives the
/// open repository, so that it is opened (and its configuration parsed)
/// once per check. Safe to run on several clones at once, each in its own
/// thread.
Result<Repository> fetch_clone(const std::string& path, Connections& connections, std::stop_token stop = {});
/// Analyses the fetched `master` (FETCH_HEAD) against HEAD, as the clone
/// is now.
Result<FetchedClone> analyse_fetched(Repository repository);
/// Opens the clone at `path` without fetching.
Result<Repository> open_clone(const std::string& path);
/// Whether the clone holds a FETCH_HEAD (a regular file, as a fetch leaves it).
bool has_fetch_head(git_repository* repository);
/// The address of the clone's "origin" as its configuration holds it (no
/// insteadOf applied); nothing without one.
std::optional<std::string> origin_url(git_repository* repository);
bool can_fast_forward(const FetchedClone& check);
/// Checks the fetched commit out into the working tree and the index
/// (local changes to tracked files are overwritten, untracked files stay);
/// HEAD and refs/heads/master do not move, so until record_upgrade the next
/// check still offers the upgrade. Fails first when there is no local master.
Result<> check_out_fetched(FetchedClone& check);
/// Puts the working tree and the index back at HEAD after
/// check_out_fetched: what the fetched commit changed is undone, what it
/// added is removed.
Result<> check_out_head(FetchedClone& check);
/// Moves refs/heads/master to the fetched commit (reflog "Fast-forwarded"),
/// with HEAD following it: the upgrade is done.
Result<> record_upgrade(FetchedClone& check);
Result<> clean_up_merge_state(FetchedClone& check);

}  // namespace zek
