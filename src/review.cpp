/*
 * Reads the files of a package recipe, from a commit's git objects or from a plain folder, and
 * prepares them for the user to read or for the recipe check. For reading, a commit becomes either
 * a patch against an earlier commit or a listing of all its files, and the finished text is
 * escaped as a whole. For checking, files are gathered as bytes with an executable flag, and
 * findings already present in master can be taken away. The tree walks share one callback, and
 * libgit2 failures are returned as errors, except that a master that cannot be resolved counts as
 * having no earlier findings.
 */
#include "review.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "git.h"
#include "text.h"

namespace zek {

namespace {

constexpr std::string_view RECIPE_INFO = ".SRCINFO";
// As git tells a binary file: a NUL byte among the first 8,000.
constexpr size_t BINARY_PROBE = 8000;

// Holds its own copy of the object id, so the tree entry itself is not needed once the walk has
// moved on.
struct FileEntry {
  std::string path;
  git_oid id;
  git_filemode_t mode;
};

// Callback of git_tree_walk. Folders and submodules are not recorded, but the result must still be
// 0 for them: in a pre-order walk a positive value skips the folder's contents and a negative one
// ends the walk.
int collect(const char* root, const git_tree_entry* entry, void* payload) {
  const git_filemode_t mode = git_tree_entry_filemode(entry);
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE && mode != GIT_FILEMODE_LINK)
    return 0;
  std::string path = std::string(root) + git_tree_entry_name(entry);
  // root is the folder's path with its trailing slash, or empty at the top, so only the top-level
  // .SRCINFO matches; sub/.SRCINFO is kept.
  if (path == RECIPE_INFO) return 0;
  static_cast<std::vector<FileEntry>*>(payload)->push_back(
      {std::move(path), *git_tree_entry_id(entry), mode});
  return 0;
}

// Every file of the tree, PKGBUILD first.
Result<std::string> listing(git_repository* repository, git_tree* tree) {
  std::vector<FileEntry> files;
  if (const int code = git_tree_walk(tree, GIT_TREEWALK_PRE, collect, &files); code < 0) {
    return last_git_error(code);
  }
  // The flag is compared before the path, and false sorts before true, so PKGBUILD leads. By path
  // alone, .gitignore would come ahead of it.
  std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) {
    return std::pair(a.path != "PKGBUILD", a.path) < std::pair(b.path != "PKGBUILD", b.path);
  });
  std::string text;
  for (const FileEntry& file : files) {
    git_blob* raw = nullptr;
    const int code = git_blob_lookup(&raw, repository, &file.id);
    // Takes ownership before the code is looked at, so an early return frees whatever the look-up
    // gave.
    const Blob blob(raw);
    if (code < 0) return last_git_error(code);
    // A view into the blob's own memory, valid only until blob is freed at the end of this round;
    // text takes copies.
    const std::string_view content(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                   static_cast<size_t>(git_blob_rawsize(blob.get())));
    text.append("==> ").append(file.path);
    if (file.mode == GIT_FILEMODE_LINK) {
      // Git stores a symbolic link as a blob whose content is the target path.
      text.append(" -> ").append(content).append("\n");
    } else if (content.substr(0, BINARY_PROBE).find('\0') != std::string_view::npos) {
      text.append(" (binary, ").append(std::to_string(content.size())).append(" bytes)\n");
    } else {
      text.append("\n").append(content);
      // Ends an unfinished last line so that the next "==>" heading starts on a line of its own.
      // An empty file needs nothing, as its heading has already ended the line.
      if (!content.empty() && !content.ends_with('\n')) text.append("\n");
    }
  }
  return text;
}

// Callback of git_diff_print, called for header lines as well as content. Checking both sides of
// the delta drops the whole .SRCINFO section, headers included, also when the file is only added
// or deleted.
int print_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  const auto is_recipe_info = [](const char* path) { return path != nullptr && path == RECIPE_INFO; };
  if (is_recipe_info(delta->old_file.path) || is_recipe_info(delta->new_file.path)) return 0;
  auto& text = *static_cast<std::string*>(payload);
  // libgit2 hands over content lines without their leading mark, which is the origin character
  // itself: a space, + or -. Headers arrive complete and must not get one.
  if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_ADDITION ||
      line->origin == GIT_DIFF_LINE_DELETION) {
    text.push_back(line->origin);
  }
  // The content is not NUL-terminated, so the length has to be passed.
  text.append(line->content, line->content_len);
  return 0;
}

Result<std::string> patch(git_repository* repository, git_tree* from, git_tree* to) {
  git_diff_options options;
  int code = git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  if (code < 0) return last_git_error(code);
  options.context_lines = 3;
  git_diff* raw = nullptr;
  code = git_diff_tree_to_tree(&raw, repository, from, to, &options);
  const Diff diff(raw);
  if (code < 0) return last_git_error(code);
  std::string text;
  if (code = git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, print_line, &text); code < 0) {
    return last_git_error(code);
  }
  return text;
}

}  // namespace

Result<std::string> review_text(git_repository* repository, const git_oid& commit,
                                const std::optional<git_oid>& from) {
  auto tree = commit_tree(repository, commit);
  if (!tree) return tree.error();
  Result<std::string> text = std::string();
  if (from.has_value()) {
    auto old_tree = commit_tree(repository, *from);
    if (!old_tree) return old_tree.error();
    text = patch(repository, old_tree->get(), tree->get());
  } else {
    text = listing(repository, tree->get());
  }
  if (!text) return text;
  // Escaping comes last, over the assembled text, so that file names, link targets and patch
  // headers are covered as well as file contents.
  return readable(*text);
}

// Files come in the order of the tree walk, without the sorting that listing does. Their bytes are
// copied, so the result outlives the blobs and the tree.
Result<std::vector<RecipeFile>> recipe_files(git_repository* repository, const git_oid& commit) {
  auto tree = commit_tree(repository, commit);
  if (!tree) return tree.error();
  std::vector<FileEntry> entries;
  if (const int code = git_tree_walk(tree->get(), GIT_TREEWALK_PRE, collect, &entries); code < 0) {
    return last_git_error(code);
  }
  std::vector<RecipeFile> files;
  for (const FileEntry& entry : entries) {
    if (entry.mode == GIT_FILEMODE_LINK) continue;
    git_blob* raw = nullptr;
    const int code = git_blob_lookup(&raw, repository, &entry.id);
    const Blob blob(raw);
    if (code < 0) return last_git_error(code);
    files.push_back({entry.path,
                     std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<size_t>(git_blob_rawsize(blob.get()))),
                     entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE});
  }
  return files;
}

Result<std::vector<Finding>> recipe_findings(git_repository* repository, const git_oid& commit,
                                             bool against_master) {
  auto files = recipe_files(repository, commit);
  if (!files) return files.error();
  std::vector<Finding> findings = check_recipe(*files);
  // Nothing found: nothing to take away, and master is not read.
  if (!against_master || findings.empty()) return findings;
  git_oid master;
  // With no local master to compare against, nothing counts as known and every finding is returned
  // instead of an error.
  if (git_reference_name_to_id(&master, repository, branch_ref(AUR_BRANCH).c_str()) < 0) {
    (void)last_git_error(-1);
    return findings;
  }
  auto before = recipe_files(repository, master);
  if (!before) return before.error();
  return findings_added(findings, check_recipe(*before));
}

Result<std::vector<RecipeFile>> recipe_files_on_disk(const std::string& folder, size_t limit) {
  std::vector<RecipeFile> files;
  std::error_code error;
  // If the folder cannot be opened, error is set, the loop does not run, and the check after it
  // returns the failure.
  std::filesystem::recursive_directory_iterator entries(folder, error);
  // A recipe has a few files; a folder of thousands is read no further.
  constexpr size_t most = 1000;
  for (; !error && entries != std::filesystem::recursive_directory_iterator() && files.size() < most;
       entries.increment(error)) {
    const std::filesystem::directory_entry& entry = *entries;
    const std::string path = std::filesystem::relative(entry.path(), folder, error).string();
    if (entry.path().filename() == ".git") {
      // Keeps the iterator from descending into .git; continue alone would skip only the entry
      // itself.
      entries.disable_recursion_pending();
      continue;
    }
    // The link test has to come first, because is_regular_file follows links and would accept a
    // link to a file.
    if (entry.is_symlink(error) || !entry.is_regular_file(error) || path == RECIPE_INFO) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(limit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A read that reaches the end of the file early leaves the rest of the buffer as zeros, so it
    // is cut to the count really read. With a limit of 10, a 10-byte file keeps 10 bytes and a
    // 500-byte one keeps 11.
    bytes.resize(static_cast<size_t>(in.gcount()));
    const auto permissions = entry.status(error).permissions();
    files.push_back({path, std::move(bytes),
                     (permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none});
  }
  if (error) return IoError::os(error.value());
  return files;
}

// Cuts at line feeds and then at tabs, passes the pieces between them to printable and puts the
// separators back. Neither byte occurs inside a multi-byte UTF-8 character, so no cut splits one.
// For "a\n" the second round starts at 2, the end of the text, finds no further line feed and
// stops without adding one.
std::string readable(std::string_view text) {
  std::string shown;
  size_t start = 0;
  // Line by line, so that the escaping of the rest keeps its lines.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t piece = 0;
    // Tabs stay as they are; printable escapes everything else.
    while (piece <= line.size()) {
      const size_t tab = line.find('\t', piece);
      shown.append(printable(
          line.substr(piece, tab == std::string_view::npos ? std::string_view::npos : tab - piece)));
      if (tab == std::string_view::npos) break;
      shown.push_back('\t');
      piece = tab + 1;
    }
    if (end == std::string_view::npos) break;
    shown.push_back('\n');
    start = end + 1;
  }
  return shown;
}

}  // namespace zek
