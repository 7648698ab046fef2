// libgit2's process-wide state and zek's ways with it: the owner that sets
// the library up for a run (certificate locations, zek's timed socket
// stream) and shuts it down, the owners of libgit2's handles, and the one
// reading of libgit2's last error.
#pragma once

#include <git2.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "net.h"
#include "owned.h"

namespace zek {

using Repository = Owned<git_repository, git_repository_free>;
using Remote = Owned<git_remote, git_remote_free>;
using AnnotatedCommit = Owned<git_annotated_commit, git_annotated_commit_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Config = Owned<git_config, git_config_free>;
using Revwalk = Owned<git_revwalk, git_revwalk_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Odb = Owned<git_odb, git_odb_free>;
using Packbuilder = Owned<git_packbuilder, git_packbuilder_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Blob = Owned<git_blob, git_blob_free>;

/// The branch of a package's repository that zek builds from.
inline constexpr std::string_view AUR_BRANCH = "master";
/// "refs/heads/" + branch.
inline std::string branch_ref(std::string_view branch) { return "refs/heads/" + std::string(branch); }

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

/// How a run reaches servers: libgit2 and libcurl alike.
struct NetSettings {
  NetTimeouts timeouts;
  CertLocations certificates;
};

/// libgit2's process-wide state, owned by the entry point for the runs that
/// reach the AUR, made before the operation and released after it. Making
/// it probes the certificate locations, exports them to the environment
/// (children inherit them) and to libgit2, initialises libgit2 and puts
/// zek's timed socket stream under it. Every function that calls libgit2
/// needs one to exist.
/// Throws FatalStop when libgit2 cannot be set up.
class GitLibrary {
 public:
  /// With the timeouts of `timeouts`, and the certificate locations of the
  /// environment (SSL_CERT_FILE, SSL_CERT_DIR, as given) or the system's.
  GitLibrary(NetTimeouts timeouts, const std::optional<std::string>& cert_file,
             const std::optional<std::string>& cert_dir);
  ~GitLibrary();
  GitLibrary(const GitLibrary&) = delete;
  GitLibrary& operator=(const GitLibrary&) = delete;

  /// The timeouts and certificate locations found for this run.
  const NetSettings& settings() const { return settings_; }

 private:
  NetSettings settings_;
};

/// The tree of the commit `commit_id`.
Result<Tree> commit_tree(git_repository* repository, const git_oid& commit_id);

/// A remote of `repository` to `url` as it stands (insteadOf applied
/// already) with no refspec of its own: what is fetched is
/// named at the fetch.
Result<Remote> anonymous_remote(git_repository* repository, const std::string& url);

/// The rewriting of one URL by insteadOf rules, offered one configuration
/// entry at a time, as git does it: the longest matching prefix wins (the
/// first of equally long ones).
class UrlRewrite {
 public:
  explicit UrlRewrite(std::string_view url) : url_(url) {}
  /// An entry of the configuration: `name` as libgit2 gives it (section and
  /// key lower-cased, "url.BASE.insteadof"), and its value; entries of any
  /// other name are passed over.
  void consider(std::string_view name, std::string_view value);
  /// The URL as the rules seen so far rewrite it.
  std::string result() const;

 private:
  std::string_view url_;
  size_t matched_ = 0;
  std::string rewritten_;
};

/// `url` rewritten by the url.<base>.insteadOf rules of `config`.
Result<std::string> apply_instead_of(git_config* config, std::string_view url);
/// `url` rewritten by the insteadOf rules of the user's git configuration.
Result<std::string> rewrite_url(std::string_view url);

/// Takes libgit2's last error for a call that returned `code`, and clears it.
/// Whether the server was heard is told from the error alone (a TLS
/// failure, a status saying the server is down).
GitError last_git_error(int code);
/// last_git_error for a call made during `step`, whose connection failure,
/// if any, says that the server was never heard.
GitError network_error(int code, const NetworkStep& step);

}  // namespace zek
