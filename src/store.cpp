#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "owned.h"
#include "text.h"

namespace zek {

namespace {

bool entry_matches(std::string_view line, std::string_view name) { return trim(line) == name; }

constexpr off_t TRACKED_LIST_LIMIT_MIB = 16;
constexpr size_t TRACKED_LIST_LIMIT = size_t{TRACKED_LIST_LIMIT_MIB} << 20;

// The list's file, and the path it goes by in messages (the link's own,
// when the list is a symbolic link).
struct ListFile {
  std::string path;
  std::string shown;
};

// Opens the list for reading (and whatever `flags` add), refusing anything
// that is not a regular file of bounded size: a FIFO would block the run and
// a device could feed it without end. The open itself does not block.
Result<Fd> open_list_file(const ListFile& file, int flags) {
  return open_regular_file(file.path, flags, "The tracked list " + file.shown, TRACKED_LIST_LIMIT_MIB);
}

Result<std::string> read_list_text(int fd) { return read_text(fd, TRACKED_LIST_LIMIT); }

// The file that holds the list. A list that is a symbolic link (into a
// dotfiles repository, say) is read and written at the link's target, so
// that a rewrite renamed into place replaces the target and keeps the link.
Result<ListFile> list_file(const Cache& cache) {
  std::string path = cache.tracked_list();
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return ListFile{path, path};
  const Owned<char, ::free> target(realpath(path.c_str(), nullptr));
  if (target == nullptr) {
    if (errno == ENOENT) return AppError("The tracked list " + path + " is a link that points nowhere");
    return IoError::os(errno);
  }
  return ListFile{target.get(), path};
}

}  // namespace

Result<> track_package(const Cache& cache, std::string_view name) {
  auto file = list_file(cache);
  if (!file) return file.error();
  auto opened = open_list_file(*file, O_RDWR | O_APPEND | O_CREAT);
  if (!opened) return opened.error();
  const int fd = opened->get();

  // A list that cannot be read counts as empty, so the name gets added.
  auto read = read_all(fd, TRACKED_LIST_LIMIT);
  const std::string bytes = read ? std::move(*read) : std::string();
  if (is_utf8(bytes) && is_tracked(bytes, name)) return {};

  // One write, so that an interrupted run never leaves half an entry; a
  // hand-edited list whose last line has no line feed gets one first.
  std::string entry;
  if (!bytes.empty() && bytes.back() != '\n') entry += '\n';
  entry.append(name).append("\n");
  struct stat before {};
  if (fstat(fd, &before) != 0) return IoError::os(errno);
  // A write cut short (a full disk) goes on only to learn why; whatever it
  // left is taken back, so the list never ends in half an entry.
  if (auto written = write_all(fd, entry); !written) {
    (void)ftruncate(fd, before.st_size);
    return written;
  }
  return {};
}

Result<std::vector<std::string>> read_tracked_list(const Cache& cache) {
  auto listed = list_file(cache);
  if (!listed) return listed.error();
  auto file = open_list_file(*listed, O_RDONLY);
  if (!file) return file.error();
  auto text = read_list_text(file->get());
  if (!text) return text.error();
  std::vector<std::string> names;
  for (const std::string_view line : split_lines(*text)) names.emplace_back(trim(line));
  return names;
}

Result<Selection> packages_to_examine(std::span<const std::string> names, const Cache& cache) {
  if (!names.empty()) return select_cached_packages(names, cache);
  auto tracked = read_tracked_list(cache);
  if (!tracked) return tracked.error();
  return Selection{std::move(*tracked), {}};
}

Result<TrackedList> open_tracked_list(const Cache& cache) {
  TrackedList list;
  auto file = list_file(cache);
  if (!file) return file.error();
  auto opened = open_list_file(*file, O_RDWR);
  list.path = std::move(file->path);
  if (!opened) return opened.error();
  list.file = std::move(*opened);
  auto text = read_list_text(list.file.get());
  if (!text) return text.error();
  list.text = std::move(*text);
  return list;
}

bool is_tracked(std::string_view text, std::string_view name) {
  for (const std::string_view line : split_lines(text)) {
    if (entry_matches(line, name)) return true;
  }
  return false;
}

std::vector<std::string> tracked_names(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string_view line : split_lines(text)) {
    const std::string_view name = trim(line);
    if (!name.empty() && std::ranges::find(names, name) == names.end()) names.emplace_back(name);
  }
  return names;
}

void untrack_package(std::string& text, std::string_view name) {
  std::string kept;
  kept.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t feed = rest.find('\n');
    const size_t length = feed == std::string_view::npos ? rest.size() : feed + 1;
    std::string_view line = rest.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!entry_matches(line, name)) kept.append(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  text = std::move(kept);
}

Result<> save_tracked_list(TrackedList list) {
  struct stat status {};
  if (fstat(list.file.get(), &status) != 0) return IoError::os(errno);
  return replace_file(list.path, list.text, status.st_mode & 07777);
}

}  // namespace zek
