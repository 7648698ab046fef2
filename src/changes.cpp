/*
 * Compares two commits of one clone, HEAD and the fetched one, and turns the differences into
 * lines for the user. describe_upgrade resolves both to trees, then gives the commit ids to the
 * history walks and the trees to the file comparisons; the authors that new_commits collects are
 * what newcomers looks for in the old history. Nothing is checked out, as recipe text is read
 * straight from git blobs. A failing walk, diff or tree lookup ends the description with an error,
 * while a recipe file that is absent or cannot be read only gives "N/A" or leaves lines out.
 */
#include "changes.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "srcinfo.h"
#include "text.h"

namespace zek {

namespace {

// What a recipe file larger than this holds is not read: such a file is
// no recipe anyone could review.
constexpr git_object_size_t RECIPE_LIMIT = git_object_size_t{1} << 20;
constexpr size_t PATHS_SHOWN = 10;

using Author = std::pair<std::string, std::string>;  // name, email

// The text of the file at the top of `tree`, when there is one of a
// readable size.
std::optional<std::string> file_text(git_repository* repository, git_tree* tree, const std::string& name) {
  // The entry belongs to the tree and is not freed here. The type test turns away a folder or
  // submodule of that name; a symbolic link is a blob too, and its text is the path it points to.
  const git_tree_entry* entry = git_tree_entry_byname(tree, name.c_str());
  if (entry == nullptr || git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return std::nullopt;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repository, git_tree_entry_id(entry)) < 0) {
    (void)last_git_error(-1);
    return std::nullopt;
  }
  const Blob blob(raw);
  const git_object_size_t size = git_blob_rawsize(blob.get());
  if (size > RECIPE_LIMIT) return std::nullopt;
  // Built from pointer and size because blob content may hold NUL bytes. The copy is needed since
  // the content pointer is valid only as long as the blob.
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())), static_cast<size_t>(size));
}

std::string version_in(git_repository* repository, git_tree* tree) {
  const std::optional<std::string> recipe = file_text(repository, tree, "PKGBUILD");
  return recipe.has_value() ? declared_version(*recipe) : "N/A";
}

// A signature's null name or email becomes an empty string, since a std::string cannot be built
// from null. Authors are compared as whole pairs, so a known name with a different email counts as
// another author.
Author author_of(const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  return {author->name != nullptr ? author->name : "", author->email != nullptr ? author->email : ""};
}

struct NewCommits {
  size_t count = 0;
  std::vector<Author> authors;  // each once, oldest first
};

// Walks what new_id reaches and old_id does not. In a history A-B-C-D with old_id at B and new_id
// at D, it counts C and D.
Result<NewCommits> new_commits(git_repository* repository, const git_oid& old_id, const git_oid& new_id) {
  git_revwalk* raw = nullptr;
  int code = git_revwalk_new(&raw, repository);
  const Revwalk walk(raw);
  if (code < 0) return last_git_error(code);
  // Topological order reversed puts parents before their children, which gives the author list its
  // oldest-first order.
  git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE);
  if (code = git_revwalk_push(walk.get(), &new_id); code < 0) return last_git_error(code);
  if (code = git_revwalk_hide(walk.get(), &old_id); code < 0) return last_git_error(code);
  NewCommits found;
  git_oid id;
  while ((code = git_revwalk_next(&id, walk.get())) == 0) {
    git_commit* raw_commit = nullptr;
    if (code = git_commit_lookup(&raw_commit, repository, &id); code < 0) return last_git_error(code);
    const Commit commit(raw_commit);
    ++found.count;
    Author author = author_of(commit.get());
    // A linear search instead of a set, so that authors stay in the order they were first met.
    if (std::find(found.authors.begin(), found.authors.end(), author) == found.authors.end()) {
      found.authors.push_back(std::move(author));
    }
  }
  // The loop stops on any nonzero code; only GIT_ITEROVER means that the walk reached its end.
  if (code != GIT_ITEROVER) return last_git_error(code);
  return found;
}

// Which of `authors` wrote none of the commits that `old_id` reaches. The
// walk ends as soon as every one of them has been met, so a long history
// is read only as far as the last of them.
Result<std::vector<Author>> newcomers(git_repository* repository, const git_oid& old_id,
                                      const std::vector<Author>& authors) {
  std::set<Author> unmet(authors.begin(), authors.end());
  git_revwalk* raw = nullptr;
  int code = git_revwalk_new(&raw, repository);
  const Revwalk walk(raw);
  if (code < 0) return last_git_error(code);
  if (code = git_revwalk_push(walk.get(), &old_id); code < 0) return last_git_error(code);
  git_oid id;
  while (!unmet.empty() && (code = git_revwalk_next(&id, walk.get())) == 0) {
    git_commit* raw_commit = nullptr;
    if (code = git_commit_lookup(&raw_commit, repository, &id); code < 0) return last_git_error(code);
    const Commit commit(raw_commit);
    unmet.erase(author_of(commit.get()));
  }
  // The code matters only while someone is unmet. When the last author is found, the loop ends
  // before another step and no end-of-walk code is set.
  if (!unmet.empty() && code != GIT_ITEROVER) return last_git_error(code);
  std::vector<Author> first_timers;
  // Going through `authors` and not `unmet` keeps the oldest-first order, which the sorted set has
  // lost.
  for (const Author& author : authors) {
    if (unmet.contains(author)) first_timers.push_back(author);
  }
  return first_timers;
}

Result<std::vector<std::string>> changed_paths(git_repository* repository, git_tree* old_tree,
                                               git_tree* new_tree) {
  git_diff* raw = nullptr;
  const int code = git_diff_tree_to_tree(&raw, repository, old_tree, new_tree, nullptr);
  const Diff diff(raw);
  if (code < 0) return last_git_error(code);
  // Both sides of a delta usually carry the same path, also for an added or deleted file; the set
  // folds them into one and sorts the result.
  std::set<std::string> paths;
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    for (const char* path : {delta->old_file.path, delta->new_file.path}) {
      if (path != nullptr) paths.insert(printable(path));
    }
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

// The facts of the .SRCINFO at the top of `tree`, when it has one that
// reads.
std::optional<RecipeFacts> facts_in(git_repository* repository, git_tree* tree) {
  const std::optional<std::string> text = file_text(repository, tree, std::string(SRCINFO_NAME));
  if (!text.has_value()) return std::nullopt;
  auto facts = parse_srcinfo_facts(*text, SRCINFO_NAME);
  // A .SRCINFO that does not parse counts as absent, so it cannot stop the upgrade from being
  // described.
  if (!facts) return std::nullopt;
  return std::move(*facts);
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Takes copies, so sorting leaves the caller's lists alone. Order is ignored but repeats count:
// {b, a} equals {a, b}, while {a, a, b} does not.
bool same_set(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

// HEAD must still be at the old commit when this runs; once it has moved to the fetched one, there
// are no new commits or changed paths to find.
Result<Notes> describe_upgrade(const std::string& name, const FetchedClone& check) {
  git_repository* repository = check.repository.get();
  git_oid old_id;
  if (const int code = git_reference_name_to_id(&old_id, repository, "HEAD"); code < 0)
    return last_git_error(code);
  const git_oid new_id = *git_annotated_commit_id(check.fetched.get());
  auto old_tree = commit_tree(repository, old_id);
  if (!old_tree) return old_tree.error();
  auto new_tree = commit_tree(repository, new_id);
  if (!new_tree) return new_tree.error();

  auto commits = new_commits(repository, old_id, new_id);
  if (!commits) return commits.error();
  auto paths = changed_paths(repository, old_tree->get(), new_tree->get());
  if (!paths) return paths.error();

  Notes lines;
  std::string summary = name + ": " + version_in(repository, old_tree->get()) + " -> " +
                        version_in(repository, new_tree->get()) + ", " + std::to_string(commits->count) +
                        (commits->count == 1 ? " new commit" : " new commits") + ", changed: ";
  // With 12 changed paths the first ten in sorted order are named and ", ..." follows; with
  // exactly ten there are no dots.
  for (size_t i = 0; i < paths->size() && i < PATHS_SHOWN; ++i) summary += (i > 0 ? ", " : "") + (*paths)[i];
  if (paths->size() > PATHS_SHOWN) summary += ", ...";
  lines.push_back(summary + "\n");

  auto first_timers = newcomers(repository, old_id, commits->authors);
  if (!first_timers) return first_timers.error();
  for (const auto& [author, email] : *first_timers) {
    lines.push_back(name + ": first commit by " + printable(author) + " <" + printable(email) + ">\n");
  }

  const std::optional<RecipeFacts> before = facts_in(repository, old_tree->get());
  const std::optional<RecipeFacts> after = facts_in(repository, new_tree->get());
  // Both sides are needed: against a missing .SRCINFO, every source would be reported as added or
  // removed.
  if (before.has_value() && after.has_value()) {
    // A source whose text changes gives two lines. Going from {a, b} to {b, c} reports c as added
    // and then a as removed.
    for (const std::string& source : after->sources) {
      if (!contains(before->sources, source))
        lines.push_back(name + ": source added: " + printable(source) + "\n");
    }
    for (const std::string& source : before->sources) {
      if (!contains(after->sources, source))
        lines.push_back(name + ": source removed: " + printable(source) + "\n");
    }
    if (!same_set(before->pgp_keys, after->pgp_keys)) lines.push_back(name + ": PGP keys changed\n");
    // Compares the entries listed in .SRCINFO, not the scripts' contents; an edit to a script
    // whose entry stays the same shows only among the changed paths.
    if (!same_set(before->install_scripts, after->install_scripts)) {
      lines.push_back(name + ": install script changed\n");
    }
  }
  return lines;
}

}  // namespace zek
