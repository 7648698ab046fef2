// Access to the AUR's git repositories through libgit2: the library's
// set-up and shutdown (with the CA certificate probe), cloning a package,
// and bringing a cached clone up to date by fetch, check-out and recording
// the upgrade.
//
// Nothing here prints. Every libgit2 failure becomes a GitError taken from
// the failing call and libgit2's last error, whose state is then cleared.
// Every libgit2 handle is owned by a unique_ptr and freed on every path.
#pragma once

#include <git2.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zek {

/// Base address of the AUR git service, without a trailing "/".
inline constexpr std::string_view AUR_BASE_URL = ZEK_AUR_BASE_URL;
inline constexpr std::string_view UPSTREAM_BRANCH = "master";

template <auto F>
struct GitFree {
  void operator()(auto* handle) const noexcept { F(handle); }
};
using Repository = std::unique_ptr<git_repository, GitFree<git_repository_free>>;
using Remote = std::unique_ptr<git_remote, GitFree<git_remote_free>>;
using AnnotatedCommit = std::unique_ptr<git_annotated_commit, GitFree<git_annotated_commit_free>>;
using Reference = std::unique_ptr<git_reference, GitFree<git_reference_free>>;
using Commit = std::unique_ptr<git_commit, GitFree<git_commit_free>>;
using Config = std::unique_ptr<git_config, GitFree<git_config_free>>;

struct CertLocations {
  std::optional<std::string> file;  // a CA bundle file
  std::optional<std::string> dir;   // a folder of CA certificates
  bool dir_from_environment = false;
};

/// Keeps the current values of SSL_CERT_FILE / SSL_CERT_DIR when they name
/// an existing path, and otherwise takes the first existing candidate.
CertLocations probe_cert_locations(const char* current_file, const char* current_dir,
                                   std::span<const std::string_view> bundle_files,
                                   std::span<const std::string_view> cert_dirs);

/// libgit2's process-wide state, owned by the entry point for the runs that
/// reach the AUR, made before the operation and released after it. Making
/// it probes the certificate locations, exports them to the environment
/// (children inherit them) and to libgit2, initialises libgit2 and puts
/// zek's timed socket stream under it; a failure is a fatal stop. Every
/// other function here needs one to exist.
class GitLibrary {
 public:
  GitLibrary();
  ~GitLibrary();
  GitLibrary(const GitLibrary&) = delete;
  GitLibrary& operator=(const GitLibrary&) = delete;
};

/// Takes libgit2's last error for a call that returned `code`, and clears it.
GitError last_git_error(int code);

/// Clones AUR_BASE_URL + "/" + name into `dir` with default options.
Result<> clone_package(std::string_view name, const std::string& dir);

/// The one way a package's clone enters the cache: cloned aside and renamed
/// into place whole, so that a clone cut off half-way is never taken for a
/// package's clone by a later run. An existing clone is kept as it stands.
/// False when the AUR has no such package (nothing is left behind).
Result<bool> clone_into_cache(const std::string& cache_dir, const std::string& name);

/// A fetched clone, with the analysis of the fetched `master` against HEAD.
/// Members are freed in reverse order: commit, remote, then repository.
struct UpstreamCheck {
  Repository repository;
  AnnotatedCommit fetched;
  git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
};

/// Opens the clone at `path` and fetches `master` from "origin"; gives the
/// open repository, so that it is opened (and its configuration parsed)
/// once per check. Safe to run on several clones at once, each in its own
/// thread.
Result<Repository> fetch_upstream(const std::string& path);
/// Analyses the fetched `master` (FETCH_HEAD) against HEAD, as the clone
/// is now.
Result<UpstreamCheck> analyse_upstream(Repository repository);
/// Opens the clone at `path` without fetching.
Result<Repository> open_clone(const std::string& path);
/// fetch_upstream, then analyse_upstream.
Result<UpstreamCheck> check_upstream(const std::string& path);
bool can_fast_forward(const UpstreamCheck& check);
/// Checks the fetched commit out into the working tree and the index
/// (local changes to tracked files are overwritten, untracked files stay);
/// HEAD and refs/heads/master do not move, so until record_upgrade the next
/// check still offers the upgrade. Fails first when there is no local master.
Result<> check_out_fetched(UpstreamCheck& check);
/// Moves refs/heads/master to the fetched commit (reflog "Fast-forwarded"),
/// with HEAD following it: the upgrade is done.
Result<> record_upgrade(UpstreamCheck& check);
Result<> clean_up_merge_state(UpstreamCheck& check);

/// Removes the git lock files ("*.lock") under the clone's .git folder and
/// gives their paths. Only while the cache lock is held: then no other zek
/// can be writing there, and such a file is what a killed run left behind.
std::vector<std::string> remove_stale_git_locks(const std::string& clone);

}  // namespace zek
