/*
 * Clones package repositories, lists remote refs and brings an existing clone up to date through
 * libgit2. For an upgrade, fetch_clone downloads the branch and analyse_fetched turns the result
 * into a FetchedClone, which holds the repository, the fetched commit and the merge analysis for
 * the later steps. check_out_fetched writes the files before record_upgrade moves the branch, so
 * until then check_out_head can return to the old commit. Raw handles get an owner before the
 * return code is tested, so early returns do not leak them.
 */
#include "repo.h"

#include <sys/stat.h>

#include "files.h"
#include "progress.h"

namespace zek {

namespace {

Result<Reference> lookup_master(git_repository* repository) {
  const std::string name = branch_ref(AUR_BRANCH);
  git_reference* raw = nullptr;
  const int code = git_reference_lookup(&raw, repository, name.c_str());
  Reference branch(raw);
  if (code < 0) return last_git_error(code);
  return branch;
}

// Points `branch` at `target`, with `message` in its reflog.
Result<> move_branch(git_reference* branch, const git_oid* target, const char* message) {
  // Starts as null, which git_reference_free accepts, so the free below also holds when the call
  // fails.
  git_reference* moved = nullptr;
  const int code = git_reference_set_target(&moved, branch, target, message);
  git_reference_free(moved);  // the handle of the moved branch is not needed
  if (code < 0) return last_git_error(code);
  return {};
}

}  // namespace

std::string package_url(std::string_view name) { return std::string(AUR_BASE_URL) + "/" + std::string(name); }

Result<> clone_package(std::string_view name, const std::string& dir, Connections& connections,
                       std::stop_token stop) {
  const std::string url = package_url(name);
  git_clone_options options;
  // Must come before attach, because it fills the whole structure with defaults and would wipe the
  // callbacks.
  if (const int code = git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION); code < 0) {
    return last_git_error(code);
  }
  Transfer transfer(std::string(name), std::move(stop));
  transfer.attach(options.fetch_opts.callbacks);
  const NetworkStep step(connections);
  git_repository* raw = nullptr;
  const int code = git_clone(&raw, url.c_str(), dir.c_str(), &options);
  // Held only to be closed on return: the caller gets the folder on disk, not an open repository.
  const Repository repository(raw);
  if (code < 0) return network_error(code, step);
  return {};
}

Result<std::map<std::string, git_oid>> list_remote_refs(const std::string& url, Connections& connections) {
  // A detached remote ignores the configuration, insteadOf rules included, so the address is
  // rewritten beforehand.
  auto rewritten = rewrite_url(url);
  if (!rewritten) return rewritten.error();
  git_remote* raw = nullptr;
  int code = git_remote_create_detached(&raw, rewritten->c_str());
  const Remote remote(raw);
  if (code < 0) return last_git_error(code);
  // These stay at their defaults: a listing receives no objects, so there is no Transfer to
  // attach.
  git_remote_callbacks callbacks;
  if (code = git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION); code < 0) {
    return last_git_error(code);
  }
  const NetworkStep step(connections);
  code = git_remote_connect(remote.get(), GIT_DIRECTION_FETCH, &callbacks, nullptr, nullptr);
  if (code < 0) return network_error(code, step);
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  if (code = git_remote_ls(&heads, &count, remote.get()); code < 0) return network_error(code, step);
  std::map<std::string, git_oid> refs;
  // The heads belong to the remote and die with it, so names and ids are copied into the map.
  for (size_t i = 0; i < count; ++i) refs.emplace(heads[i]->name, heads[i]->oid);
  return refs;
}

Result<Repository> open_clone(const std::string& path) {
  // c_str() would end at the nul, and libgit2 would open a different, shorter path.
  if (path.find('\0') != std::string::npos) {
    return GitError{-1, GIT_ERROR_NONE,
                    "data contained a nul byte that could not be represented as a string"};
  }
  git_repository* raw = nullptr;
  const int code = git_repository_open(&raw, path.c_str());
  Repository repository(raw);
  if (code < 0) return last_git_error(code);
  return repository;
}

namespace {

// The address of the clone's "origin", with git's insteadOf rewriting
// applied here over a plain walk of the configuration: libgit2 1.5's own
// rewriting, in git_remote_lookup, loses about 20 KiB on every entry its
// pattern does not match, which grows with every clone checked.
Result<std::string> rewritten_origin(git_repository* repository) {
  git_config* raw = nullptr;
  // libgit2 gives out string pointers only from a snapshot, and `url` stays valid only while
  // `config` lives. apply_instead_of therefore runs before the return.
  int code = git_repository_config_snapshot(&raw, repository);
  const Config config(raw);
  if (code < 0) return last_git_error(code);
  const char* url = nullptr;
  code = git_config_get_string(&url, config.get(), "remote.origin.url");
  if (code < 0) return last_git_error(code);
  return apply_instead_of(config.get(), url);
}

}  // namespace

// Downloads the branch without touching the checked-out files, and returns the open repository for
// analyse_fetched. Errors before git_remote_fetch are local ones; only the fetch itself goes
// through network_error.
Result<Repository> fetch_clone(const std::string& path, Connections& connections, std::stop_token stop) {
  auto opened = open_clone(path);
  if (!opened) return opened;
  Repository repository = std::move(*opened);

  auto url = rewritten_origin(repository.get());
  if (!url) return url.error();
  auto remote = anonymous_remote(repository.get(), *url);
  if (!remote) return remote.error();

  // git_strarray wants a mutable char pointer, hence this copy, which must live until the fetch is
  // done. The refspec names no destination, so the result is found through FETCH_HEAD.
  std::string branch(AUR_BRANCH);
  char* refspec = branch.data();
  const git_strarray refspecs{&refspec, 1};
  git_fetch_options options;
  int code = git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  if (code < 0) return last_git_error(code);
  // The clone's folder is named after its package.
  Transfer transfer(path.substr(path.find_last_of('/') + 1), std::move(stop));
  transfer.attach(options.callbacks);
  const NetworkStep step(connections);
  code = git_remote_fetch(remote->get(), &refspecs, &options, nullptr);
  if (code < 0) return network_error(code, step);
  return repository;
}

// Takes over the repository and hands it back inside the result; on an error it is closed with
// `check`. Needs a FETCH_HEAD, which a fetch leaves behind.
Result<FetchedClone> analyse_fetched(Repository repository) {
  FetchedClone check;
  check.repository = std::move(repository);
  git_reference* fetch_head = nullptr;
  int code = git_reference_lookup(&fetch_head, check.repository.get(), "FETCH_HEAD");
  const Reference fetch_head_owner(fetch_head);
  if (code < 0) return last_git_error(code);

  git_annotated_commit* fetched = nullptr;
  code = git_annotated_commit_from_ref(&fetched, check.repository.get(), fetch_head);
  // The owner sits in the result because check_out_fetched and record_upgrade later read the
  // commit id from it; `fetched` stays usable as a plain pointer below.
  check.fetched.reset(fetched);
  if (code < 0) return last_git_error(code);

  const git_annotated_commit* heads[] = {fetched};
  git_merge_preference_t preference = GIT_MERGE_PREFERENCE_NONE;
  // Compares the fetched commit with HEAD and changes nothing. The preference is a required output
  // that is not used here.
  code = git_merge_analysis(&check.analysis, &preference, check.repository.get(), heads, 1);
  if (code < 0) return last_git_error(code);
  return check;
}

bool has_fetch_head(git_repository* repository) {
  struct stat status {};
  const std::string path = join_path(git_repository_path(repository), "FETCH_HEAD");
  // lstat does not follow links, so a symbolic link named FETCH_HEAD counts as absent, as does a
  // folder.
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> origin_url(git_repository* repository) {
  // The configuration itself: libgit2's remote lookup would rewrite it,
  // and costs memory on every clone (see rewritten_origin).
  git_config* raw = nullptr;
  int code = git_repository_config_snapshot(&raw, repository);
  const Config config(raw);
  const char* url = nullptr;
  // Skipped when the snapshot failed, since `config` is then empty.
  if (code >= 0) code = git_config_get_string(&url, config.get(), "remote.origin.url");
  if (code < 0) {
    (void)last_git_error(code);
    return std::nullopt;
  }
  // Copied because `url` points into the snapshot, which is freed on return.
  return std::string(url);
}

bool can_fast_forward(const FetchedClone& check) {
  // The analysis is a set of flags, and libgit2 reports a fast-forward together with others, so
  // the bit is masked out rather than compared for equality.
  return (check.analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) != 0;
}

Result<> check_out_fetched(FetchedClone& check) {
  // A clone without a local master could never record the upgrade.
  if (auto branch = lookup_master(check.repository.get()); !branch) return branch.error();

  git_commit* raw = nullptr;
  int code = git_commit_lookup(&raw, check.repository.get(), git_annotated_commit_id(check.fetched.get()));
  const Commit commit(raw);
  if (code < 0) return last_git_error(code);

  git_checkout_options options;
  code = git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  if (code < 0) return last_git_error(code);
  // Local edits to tracked files are overwritten instead of stopping the checkout.
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  // libgit2 takes a generic object here and finds the commit's tree itself. Only files and index
  // change; HEAD and master still name the old commit.
  code =
      git_checkout_tree(check.repository.get(), reinterpret_cast<const git_object*>(commit.get()), &options);
  if (code < 0) return last_git_error(code);
  return {};
}

// Puts the tracked files back to what HEAD names. This undoes check_out_fetched only before
// record_upgrade, since afterwards HEAD leads to the new commit.
Result<> check_out_head(FetchedClone& check) {
  git_checkout_options options;
  int code = git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  if (code < 0) return last_git_error(code);
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  code = git_checkout_head(check.repository.get(), &options);
  if (code < 0) return last_git_error(code);
  return {};
}

// Moves only references, so the files must already be those of the fetched commit; otherwise the
// clone would appear locally modified.
Result<> record_upgrade(FetchedClone& check) {
  auto branch = lookup_master(check.repository.get());
  if (!branch) return branch.error();
  if (auto moved = move_branch(branch->get(), git_annotated_commit_id(check.fetched.get()), "Fast-forwarded");
      !moved) {
    return moved;
  }
  // HEAD may have been detached or on another branch, so it is pointed at master too. If this
  // fails, master has already moved.
  if (const int code = git_repository_set_head(check.repository.get(), git_reference_name(branch->get()));
      code < 0) {
    return last_git_error(code);
  }
  return {};
}

Result<> clean_up_merge_state(FetchedClone& check) {
  // Removes leftovers of an unfinished merge or similar operation, such as MERGE_HEAD, from the
  // repository's folder; commits and files stay as they are.
  if (const int code = git_repository_state_cleanup(check.repository.get()); code < 0) {
    return last_git_error(code);
  }
  return {};
}

}  // namespace zek
