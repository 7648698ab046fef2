/*
 * Downloads many branches of the AUR's git mirror at once into one bare staging repository, then
 * passes each branch on to its own repository on disk. fetch() has to come first: it fills the
 * staging and the table of tips, and the other methods look a name up there before they touch
 * anything. deliver() brings an existing clone what a fetch would have brought, while clone()
 * builds a new one with refs and files. Each raw libgit2 handle goes to its owner before the
 * return code is checked, so the early returns release it too.
 */
#include "mirror.h"

#include <set>
#include <vector>

#include "progress.h"
#include "report.h"

namespace zek {

namespace {

// The commit that HEAD of `repository` points at, if any.
std::optional<git_oid> head_commit(git_repository* repository) {
  // HEAD is resolved through its branch to a commit. A repository without commits gives nothing,
  // and copy_objects then packs the whole history.
  git_oid head;
  if (git_reference_name_to_id(&head, repository, "HEAD") < 0) {
    (void)last_git_error(-1);
    return std::nullopt;
  }
  return head;
}

// Writes into `into` (a repository's object folder) a pack of what `tip`
// reaches in `from` and `known` does not; `known` is left out only when
// `from` has it (a clone that went its own way gets the whole history).
Result<> copy_objects(git_repository* from, const git_oid& tip, std::optional<git_oid> known,
                      const std::string& into) {
  git_revwalk* raw_walk = nullptr;
  int code = git_revwalk_new(&raw_walk, from);
  const Revwalk walk(raw_walk);
  if (code < 0) return last_git_error(code);
  if (code = git_revwalk_push(walk.get(), &tip); code < 0) return last_git_error(code);
  if (known.has_value()) {
    git_odb* raw_odb = nullptr;
    code = git_repository_odb(&raw_odb, from);
    const Odb odb(raw_odb);
    if (code < 0) return last_git_error(code);
    // Asked first because hiding a commit that the walk's repository lacks is an error. With
    // history A, B, C and tip C, a known B leaves only C's new objects to pack; a local commit X
    // that `from` has never seen hides nothing, so A, B and C are all packed.
    if (git_odb_exists(odb.get(), &*known) == 1) {
      if (code = git_revwalk_hide(walk.get(), &*known); code < 0) return last_git_error(code);
    }
  }
  git_packbuilder* raw_builder = nullptr;
  code = git_packbuilder_new(&raw_builder, from);
  const Packbuilder builder(raw_builder);
  if (code < 0) return last_git_error(code);
  if (code = git_packbuilder_insert_walk(builder.get(), walk.get()); code < 0) return last_git_error(code);
  // Nothing new to copy, as when the clone already stands at `tip`: no empty pack is written.
  if (git_packbuilder_object_count(builder.get()) == 0) return {};
  code = git_packbuilder_write(builder.get(), join_path(into, "pack").c_str(), 0, nullptr, nullptr);
  if (code < 0) return last_git_error(code);
  return {};
}

// git_repository_path is the .git folder of a clone with a working tree, so the result is the
// object folder itself.
std::string objects_folder(git_repository* repository) {
  return join_path(git_repository_path(repository), "objects");
}

}  // namespace

// The full ref name is judged, by git's own rules: "a..b" is refused, for example. A failed check
// counts as no.
bool can_be_branch(const std::string& name) {
  int valid = 0;
  if (git_reference_name_is_valid(&valid, branch_ref(name).c_str()) < 0) {
    (void)last_git_error(-1);
    return false;
  }
  return valid != 0;
}

MirrorRepository::MirrorRepository(MakeFolder make_folder, Connections& connections, std::stop_token stop)
    : make_folder_(std::move(make_folder)), connections_(connections), stop_(std::move(stop)) {}

Result<> MirrorRepository::open_staging() {
  // One staging repository serves all later fetches. After a failed init it is still empty, so the
  // next call starts again with a new folder.
  if (staging_) return {};
  auto folder = make_folder_();
  if (!folder) return folder.error();
  folder_.emplace(std::move(*folder));
  git_repository* raw = nullptr;
  const int code = git_repository_init(&raw, join_path(folder_->path(), "mirror.git").c_str(), 1);
  staging_.reset(raw);
  if (code < 0) return last_git_error(code);
  return {};
}

Result<> MirrorRepository::fetch(std::span<const std::string> wanted) {
  if (wanted.empty()) return {};
  if (auto opened = open_staging(); !opened) return opened;

  // The rewritten address is used for the connection alone; FETCH_HEAD and the reflog messages
  // name AUR_MIRROR_URL itself.
  auto url = rewrite_url(AUR_MIRROR_URL);
  if (!url) return url.error();
  auto remote = anonymous_remote(staging_.get(), *url);
  if (!remote) return remote.error();

  // The branches by name alone: nothing is stored under a name here.
  std::vector<std::string> refs;
  std::vector<char*> ref_pointers;
  // Required, not just faster: ref_pointers keeps addresses of the characters inside the strings
  // of `refs`, and a short string holds them in the object itself, so growing the vector would
  // leave the pointers dangling.
  refs.reserve(wanted.size());
  ref_pointers.reserve(wanted.size());
  for (const std::string& name : wanted) ref_pointers.push_back(refs.emplace_back(branch_ref(name)).data());
  const git_strarray refspecs{ref_pointers.data(), ref_pointers.size()};

  git_fetch_options options;
  int code = git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  if (code < 0) return last_git_error(code);
  options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
  Transfer transfer(wanted.front(), stop_);
  transfer.attach(options.callbacks);
  const NetworkStep step(connections_);
  // Only the objects: libgit2's update of the tips would match every one of
  // the mirror's branches against every refspec once more, which costs more
  // than all the rest. The tips are read from the listing instead.
  code = git_remote_download(remote->get(), &refspecs, &options);
  if (code < 0) return network_error(code, step);
  const git_remote_head** heads = nullptr;
  size_t head_count = 0;
  // The listing belongs to the remote, so names and ids are copied out of it. A wanted branch that
  // is not listed is no error here; it just gets no tip.
  if (code = git_remote_ls(&heads, &head_count, remote->get()); code < 0) return last_git_error(code);
  const std::set<std::string_view> wanted_refs(refs.begin(), refs.end());
  for (size_t i = 0; i < head_count; ++i) {
    // emplace keeps the tip that an earlier fetch stored for the same branch.
    if (wanted_refs.contains(heads[i]->name)) tips_.emplace(std::string(heads[i]->name), heads[i]->oid);
  }
  return {};
}

// Nothing means either that the mirror lacks the branch or that no fetch asked for it.
std::optional<git_oid> MirrorRepository::tip(const std::string& name) const {
  const auto found = tips_.find(branch_ref(name));
  if (found == tips_.end()) return std::nullopt;
  return found->second;
}

bool MirrorRepository::branch_has_pkgbuild(const std::string& name) const {
  const std::optional<git_oid> tip = this->tip(name);
  if (!tip.has_value()) return false;
  git_commit* raw_commit = nullptr;
  const int code = git_commit_lookup(&raw_commit, staging_.get(), &*tip);
  const Commit commit(raw_commit);
  git_tree* raw_tree = nullptr;
  // The tree is looked up only if the commit was found.
  if (code < 0 || git_commit_tree(&raw_tree, commit.get()) < 0) {
    (void)last_git_error(-1);
    return false;
  }
  const Tree tree(raw_tree);
  // Only the top folder is searched, and the entry is borrowed from `tree`. A folder named
  // PKGBUILD does not count, since its type is not a blob.
  const git_tree_entry* entry = git_tree_entry_byname(tree.get(), "PKGBUILD");
  return entry != nullptr && git_tree_entry_type(entry) == GIT_OBJECT_BLOB;
}

// Leaves the clone's branches, HEAD and working files alone: only objects and FETCH_HEAD change.
Result<> MirrorRepository::deliver(const std::string& name, const std::string& clone) const {
  const std::optional<git_oid> tip = this->tip(name);
  if (!tip.has_value()) return AppError("The AUR's git mirror has no branch " + name);
  git_repository* raw = nullptr;
  const int code = git_repository_open(&raw, clone.c_str());
  const Repository repository(raw);
  if (code < 0) return last_git_error(code);
  if (auto copied =
          copy_objects(staging_.get(), *tip, head_commit(repository.get()), objects_folder(repository.get()));
      !copied) {
    return copied;
  }
  // The line a fetch of the branch would have written.
  const std::string line = std::string(git_oid_tostr_s(&*tip)) + "\t\tbranch '" + name + "' of " +
                           std::string(AUR_MIRROR_URL) + "\n";
  // Written after the objects, so that FETCH_HEAD does not name a commit the clone lacks. It is
  // written even when there was nothing to copy. The two tabs enclose the empty field where git
  // would put "not-for-merge".
  if (auto written = replace_file(join_path(git_repository_path(repository.get()), "FETCH_HEAD"), line, 0644);
      !written) {
    return written;
  }
  return {};
}

Result<> MirrorRepository::clone(const std::string& name, const std::string& dir,
                                 const std::string& origin_url) const {
  // Checked before anything is created, so an unknown name leaves no folder behind. A failure
  // further down leaves `dir` as far as it got.
  const std::optional<git_oid> tip = this->tip(name);
  if (!tip.has_value()) return AppError("The AUR's git mirror has no branch " + name);
  git_repository_init_options init;
  int code = git_repository_init_options_init(&init, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  if (code < 0) return last_git_error(code);
  // Missing parent folders are made, but a repository already at `dir` is an error instead of
  // being reused.
  init.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT;
  const std::string head(AUR_BRANCH);
  // Points into `head`, which must outlive the init call. The mirror's branch `name` becomes
  // AUR_BRANCH in the clone, so HEAD names that from the start.
  init.initial_head = head.c_str();
  git_repository* raw = nullptr;
  code = git_repository_init_ext(&raw, dir.c_str(), &init);
  const Repository repository(raw);
  if (code < 0) return last_git_error(code);
  // The objects come before the refs, because libgit2 refuses a ref to a commit it cannot find.
  if (auto copied = copy_objects(staging_.get(), *tip, std::nullopt, objects_folder(repository.get()));
      !copied) {
    return copied;
  }

  git_remote* raw_remote = nullptr;
  // Later fetches from origin go to `origin_url`, not to the mirror that supplied the objects. The
  // remote's default refspec is also what ties refs/remotes/origin/ to it when the upstream is set
  // below.
  code = git_remote_create(&raw_remote, repository.get(), "origin", origin_url.c_str());
  const Remote remote(raw_remote);
  if (code < 0) return last_git_error(code);
  const std::string message = "clone: from " + std::string(AUR_MIRROR_URL) + " (branch " + name + ")";
  git_reference* raw_tracking = nullptr;
  const std::string tracking_name = "refs/remotes/origin/" + std::string(AUR_BRANCH);
  code =
      git_reference_create(&raw_tracking, repository.get(), tracking_name.c_str(), &*tip, 0, message.c_str());
  const Reference tracking(raw_tracking);
  if (code < 0) return last_git_error(code);
  git_reference* raw_master = nullptr;
  code = git_reference_create(&raw_master, repository.get(), branch_ref(AUR_BRANCH).c_str(), &*tip, 0,
                              message.c_str());
  const Reference master(raw_master);
  if (code < 0) return last_git_error(code);
  const std::string upstream = "origin/" + std::string(AUR_BRANCH);
  // Needs the remote and both refs in place, hence its position after them.
  if (code = git_branch_set_upstream(master.get(), upstream.c_str()); code < 0) return last_git_error(code);

  git_commit* raw_commit = nullptr;
  code = git_commit_lookup(&raw_commit, repository.get(), &*tip);
  const Commit commit(raw_commit);
  if (code < 0) return last_git_error(code);
  git_checkout_options checkout;
  if (code = git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION); code < 0)
    return last_git_error(code);
  checkout.checkout_strategy = GIT_CHECKOUT_FORCE;  // into a folder made just now
  // Writes the files and the index without moving HEAD, which already names the branch created
  // above.
  code = git_checkout_tree(repository.get(), reinterpret_cast<const git_object*>(commit.get()), &checkout);
  if (code < 0) return last_git_error(code);
  return {};
}

}  // namespace zek
