// Access to the AUR's git repositories through libgit2: the once-only
// library set-up (with the CA certificate probe), cloning a package, and
// bringing a cached clone up to date by fetch and fast-forward.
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

/// Once per process: probes the certificate locations, exports them to the
/// environment (children inherit them) and to libgit2, and initialises
/// libgit2. A failed initialisation is a fatal stop.
void init_git_library();

/// Takes libgit2's last error for a call that returned `code`, and clears it.
GitError last_git_error(int code);

/// Clones AUR_BASE_URL + "/" + name into `folder` with default options.
Result<> clone_package(std::string_view name, const std::string& folder);

/// A fetched clone, with the analysis of the fetched `master` against HEAD.
/// Members are freed in reverse order: commit, remote, then repository.
struct UpstreamCheck {
  Repository repository;
  Remote remote;
  AnnotatedCommit fetched;
  git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
};

/// Opens the clone at `path`, fetches `master` from "origin" and analyses it.
Result<UpstreamCheck> check_upstream(const std::string& path);
bool can_fast_forward(const UpstreamCheck& check);
/// Moves refs/heads/master, HEAD and the working tree to the fetched commit
/// (local changes to tracked files are overwritten). Gives the commit that
/// the branch pointed at before.
Result<git_oid> fast_forward_master(UpstreamCheck& check);
/// Moves refs/heads/master back to `previous` after a failed rebuild, so
/// that the next check offers the upgrade again. The working tree stays.
Result<> restore_master(UpstreamCheck& check, const git_oid& previous);
Result<> clean_up_merge_state(UpstreamCheck& check);

}  // namespace zek
