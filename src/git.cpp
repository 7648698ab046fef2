// libgit2 set up for a run, insteadOf rewriting, and libgit2's errors read
// into GitErrors.
#include "git.h"

#if __has_include(<git2/sys/errors.h>)
#include <git2/sys/errors.h>  // git_error_clear moved here in libgit2 1.8
#endif

#include <cstdlib>

#include "files.h"
#include "net.h"
#include "report.h"
#include "text.h"

namespace zek {

namespace {

// Where the usual distributions keep their CA bundle and certificate
// folder: Arch, Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine.
constexpr std::string_view BUNDLE_FILES[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr std::string_view CERT_DIRS[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/var/lib/ca-certificates/openssl",
};

std::optional<std::string> existing(const char* path) {
  if (path != nullptr && path_exists(path)) return path;
  return std::nullopt;
}

std::optional<std::string> first_existing(std::span<const std::string_view> candidates) {
  for (const std::string_view candidate : candidates) {
    if (auto found = existing(std::string(candidate).c_str())) return found;
  }
  return std::nullopt;
}

// The longest url.<base>.insteadOf prefix of `url` wins, as in git.
int consider_instead_of(const git_config_entry* entry, void* payload) {
  static_cast<UrlRewrite*>(payload)->consider(entry->name, entry->value != nullptr ? entry->value : "");
  return 0;
}

}  // namespace

CertLocations probe_cert_locations(const char* current_file, const char* current_dir,
                                   std::span<const std::string_view> bundle_files,
                                   std::span<const std::string_view> cert_dirs) {
  CertLocations found{existing(current_file), existing(current_dir), false};
  found.dir_from_environment = found.dir.has_value();
  if (!found.file) found.file = first_existing(bundle_files);
  if (!found.dir) found.dir = first_existing(cert_dirs);
  return found;
}

GitLibrary::GitLibrary(NetTimeouts timeouts, const std::optional<std::string>& cert_file,
                       const std::optional<std::string>& cert_dir) {
  settings_.timeouts = timeouts;
  settings_.certificates =
      probe_cert_locations(cert_file ? cert_file->c_str() : nullptr, cert_dir ? cert_dir->c_str() : nullptr,
                           BUNDLE_FILES, CERT_DIRS);
  const CertLocations& found = settings_.certificates;
  // Children (makepkg's own git among them) take them from here.
  if (found.file) setenv("SSL_CERT_FILE", found.file->c_str(), 1);
  if (found.dir) setenv("SSL_CERT_DIR", found.dir->c_str(), 1);

  const int result = git_libgit2_init();
  if (result < 0) {
    const git_error* error = git_error_last();
    const bool recorded = error != nullptr && error->klass != GIT_ERROR_NONE;
    fatal_stop("couldn't initialize the libgit2 library: " + std::to_string(result) +
               ", error: " + (recorded ? lossy_utf8(error->message) : "unknown error"));
  }
  // mbedTLS builds of libgit2 ignore the environment; hand the locations
  // over directly. mbedTLS parses every file of a folder up front, and the
  // system's folder only repeats the system's bundle, so a folder found by
  // the probe is handed over only when there is no bundle; one the user
  // named is always handed over. A build without TLS refuses the call,
  // which is harmless.
  const char* file = found.file ? found.file->c_str() : nullptr;
  const char* dir = found.dir && (found.dir_from_environment || !found.file) ? found.dir->c_str() : nullptr;
  if ((file != nullptr || dir != nullptr) &&
      git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, file, dir) < 0) {
    git_error_clear();
  }
  if (!register_timed_socket_stream(settings_.timeouts)) {
    git_libgit2_shutdown();
    fatal_stop("couldn't put zek's socket stream under libgit2");
  }
}

GitLibrary::~GitLibrary() { git_libgit2_shutdown(); }

Result<Tree> commit_tree(git_repository* repository, const git_oid& commit_id) {
  git_commit* raw_commit = nullptr;
  int code = git_commit_lookup(&raw_commit, repository, &commit_id);
  const Commit commit(raw_commit);
  if (code < 0) return last_git_error(code);
  git_tree* raw_tree = nullptr;
  code = git_commit_tree(&raw_tree, commit.get());
  Tree tree(raw_tree);
  if (code < 0) return last_git_error(code);
  return tree;
}

void UrlRewrite::consider(std::string_view name, std::string_view value) {
  constexpr std::string_view prefix = "url.", suffix = ".insteadof";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return;
  if (value.empty() || !url_.starts_with(value) || value.size() <= matched_) return;
  matched_ = value.size();
  rewritten_ = std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  rewritten_.append(url_.substr(value.size()));
}

std::string UrlRewrite::result() const { return matched_ > 0 ? rewritten_ : std::string(url_); }

Result<std::string> apply_instead_of(git_config* config, std::string_view url) {
  UrlRewrite rewrite(url);
  if (const int code = git_config_foreach(config, consider_instead_of, &rewrite); code < 0) {
    return last_git_error(code);
  }
  return rewrite.result();
}

Result<Remote> anonymous_remote(git_repository* repository, const std::string& url) {
  git_remote_create_options options;
  int code = git_remote_create_options_init(&options, GIT_REMOTE_CREATE_OPTIONS_VERSION);
  if (code < 0) return last_git_error(code);
  options.repository = repository;
  options.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF | GIT_REMOTE_CREATE_SKIP_DEFAULT_FETCHSPEC;
  git_remote* raw = nullptr;
  code = git_remote_create_with_opts(&raw, url.c_str(), &options);
  Remote remote(raw);
  if (code < 0) return last_git_error(code);
  return remote;
}

Result<std::string> rewrite_url(std::string_view url) {
  git_config* raw = nullptr;
  int code = git_config_open_default(&raw);
  const Config config(raw);
  if (code < 0) return last_git_error(code);
  git_config* snapshot_raw = nullptr;
  code = git_config_snapshot(&snapshot_raw, config.get());
  const Config snapshot(snapshot_raw);
  if (code < 0) return last_git_error(code);
  return apply_instead_of(snapshot.get(), url);
}

namespace {

// libgit2 words an HTTP status it did not expect as
// "unexpected http status code: N".
bool is_status_of_server_down(const GitError& error) {
  constexpr std::string_view prefix = "unexpected http status code: ";
  if (error.klass != GIT_ERROR_HTTP || !error.message.starts_with(prefix)) return false;
  const std::string_view status = std::string_view(error.message).substr(prefix.size());
  return status == "429" || (status.size() == 3 && status[0] == '5');
}

}  // namespace

GitError last_git_error(int code) {
  GitError error{code, GIT_ERROR_NONE, "an unknown git error occurred"};
  // libgit2 1.8 and later report "no error" as class 0 instead of NULL.
  if (const git_error* last = git_error_last(); last != nullptr && last->klass != GIT_ERROR_NONE) {
    error.klass = last->klass;
    error.message = lossy_utf8(last->message != nullptr ? last->message : "");
  }
  git_error_clear();
  error.unanswered =
      error.klass == GIT_ERROR_SSL || code == GIT_ECERTIFICATE || is_status_of_server_down(error);
  return error;
}

GitError network_error(int code, const NetworkStep& step) {
  GitError error = last_git_error(code);
  const std::optional<StreamFailure>& failure = step.failure();
  if (!failure.has_value()) return error;
  // The TLS layer words a timeout of the socket below it as its own error.
  if (failure->timeout.has_value()) {
    error.klass = GIT_ERROR_NET;
    error.message = *failure->timeout;
  }
  error.unanswered = true;
  return error;
}

}  // namespace zek
