#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text.h"

namespace zek {

namespace {

bool entry_matches(std::string_view line, std::string_view name) { return trim(line) == name; }

constexpr off_t TRACKED_LIST_LIMIT_MIB = 16;
constexpr size_t TRACKED_LIST_LIMIT = size_t{TRACKED_LIST_LIMIT_MIB} << 20;

// Opens the list for reading (and whatever `flags` add), refusing anything
// that is not a regular file of bounded size: a FIFO would block the run and
// a device could feed it without end. The open itself does not block.
Result<Fd> open_list_file(const std::string& path, int flags) {
  return open_regular_file(path, flags, "The tracked list " + path, TRACKED_LIST_LIMIT_MIB);
}

Result<std::string> read_list_text(int fd) { return read_text(fd, TRACKED_LIST_LIMIT); }

}  // namespace

std::string tracked_list_path(const std::string& cache_dir) {
  return cache_dir + "/" + std::string(TRACKED_LIST_NAME);
}

std::string clone_dir(const std::string& cache_dir, std::string_view name) {
  std::string path = cache_dir;
  path += '/';
  path += name;
  return path;
}

Result<> check_package_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.front() == '-' || name.find('/') != std::string_view::npos) {
    return AppError("Invalid package name: " + std::string(name));
  }
  return {};
}

Result<> check_package_names(std::span<const std::string> names) {
  for (const std::string& name : names) {
    if (auto checked = check_package_name(name); !checked) return checked;
  }
  return {};
}

Result<> track_package(const std::string& cache_dir, std::string_view name) {
  auto opened = open_list_file(tracked_list_path(cache_dir), O_RDWR | O_APPEND | O_CREAT);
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

Result<std::vector<std::string>> read_tracked_list(const std::string& cache_dir) {
  auto file = open_list_file(tracked_list_path(cache_dir), O_RDONLY);
  if (!file) return file.error();
  auto text = read_list_text(file->get());
  if (!text) return text.error();
  std::vector<std::string> names;
  for (const std::string_view line : split_lines(*text)) names.emplace_back(trim(line));
  return names;
}

Selection select_cached_packages(std::span<const std::string> names, const std::string& cache_dir) {
  Selection selection;
  for (const std::string& name : names) {
    (is_dir(clone_dir(cache_dir, name)) ? selection.names : selection.missing).push_back(name);
  }
  return selection;
}

Result<Selection> packages_to_examine(std::span<const std::string> names, const std::string& cache_dir) {
  if (!names.empty()) return select_cached_packages(names, cache_dir);
  auto tracked = read_tracked_list(cache_dir);
  if (!tracked) return tracked.error();
  return Selection{std::move(*tracked), {}};
}

Result<TrackedList> open_tracked_list(const std::string& cache_dir) {
  TrackedList list;
  list.path = tracked_list_path(cache_dir);
  auto opened = open_list_file(list.path, O_RDWR);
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

Result<Fd> lock_cache(const std::string& cache_dir) {
  const std::string path = cache_dir + "/" + std::string(LOCK_FILE_NAME);
  auto opened = open_file(path, O_RDWR | O_CREAT | O_NONBLOCK, 0666);
  // A read-only cache can still be locked through an existing lock file.
  if (!opened) opened = open_file(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return opened.error();
  while (flock(opened->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return AppError("Another zek run is using the cache; try again when it has finished.");
    }
    return IoError::os(errno);
  }
  return opened;
}

void remove_leftovers(const std::string& cache_dir) {
  auto dir = open_file(cache_dir, O_RDONLY | O_DIRECTORY);
  if (!dir) return;
  auto entries = list_dir(dir->get());
  if (!entries) return;
  // replace_file's temporaries: the list's name, a dot and six characters.
  const std::string list_temp_prefix = std::string(TRACKED_LIST_NAME) + ".";
  for (const DirEntry& entry : *entries) {
    const std::string_view name = entry.name;
    const bool temp_dir = entry.is_dir && name.starts_with(TEMP_DIR_PREFIX);
    const bool list_temp = !entry.is_dir && name.starts_with(list_temp_prefix) &&
                           name.size() == list_temp_prefix.size() + 6;
    if (temp_dir || list_temp) (void)remove_tree(clone_dir(cache_dir, name));
  }
}

Result<TempDir> make_temp_dir(const std::string& cache_dir) {
  return TempDir::create(cache_dir + "/" + std::string(TEMP_DIR_PREFIX));
}

bool has_pkgbuild(const std::string& dir) { return path_exists(dir + "/PKGBUILD"); }

}  // namespace zek
