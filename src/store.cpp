#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text.h"

namespace zek {

namespace {

bool entry_matches(std::string_view line, std::string_view name) { return trim(line) == name; }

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
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return AppError("Invalid package name: " + std::string(name));
  }
  return {};
}

Result<> check_package_names(const std::vector<std::string>& args) {
  for (size_t i = 2; i < args.size(); ++i) {
    if (auto checked = check_package_name(args[i]); !checked) return checked;
  }
  return {};
}

Result<> track_package(const std::string& cache_dir, std::string_view name) {
  auto opened = open_file(tracked_list_path(cache_dir), O_RDWR | O_APPEND | O_CREAT, 0666);
  if (!opened) return opened.error();
  const int fd = opened->get();

  // A list that cannot be read counts as empty, so the name gets added.
  auto read = read_all(fd);
  const std::string bytes = read ? std::move(*read) : std::string();
  if (is_utf8(bytes) && is_tracked(bytes, name)) return {};

  // One write, so that an interrupted run never leaves half an entry; a
  // hand-edited list whose last line has no line feed gets one first.
  std::string entry;
  if (!bytes.empty() && bytes.back() != '\n') entry += '\n';
  entry.append(name).append("\n");
  struct stat before {};
  const bool sized = fstat(fd, &before) == 0;
  ssize_t written;
  do {
    written = ::write(fd, entry.data(), entry.size());
  } while (written < 0 && errno == EINTR);
  if (written > 0 && static_cast<size_t>(written) < entry.size() && sized) {
    (void)ftruncate(fd, before.st_size);  // disk full: take the partial entry back
  }
  return {};
}

Result<std::vector<std::string>> read_tracked_list(const std::string& cache_dir) {
  auto text = read_text_file(tracked_list_path(cache_dir));
  if (!text) return text.error();
  std::vector<std::string> names;
  for (const std::string_view line : split_lines(*text)) names.emplace_back(trim(line));
  return names;
}

std::vector<std::string> select_cached_packages(const std::vector<std::string>& names,
                                                const std::string& cache_dir) {
  std::vector<std::string> cached;
  for (const std::string& name : names) {
    if (is_dir(clone_dir(cache_dir, name))) {
      cached.push_back(name);
    } else {
      print_err(name + " not installed\n");
    }
  }
  return cached;
}

Result<std::vector<std::string>> packages_to_examine(const std::vector<std::string>& args,
                                                     const std::string& cache_dir) {
  if (args.size() < 3) return read_tracked_list(cache_dir);
  if (auto checked = check_package_names(args); !checked) return checked.error();
  return select_cached_packages(std::vector<std::string>(args.begin() + 2, args.end()), cache_dir);
}

Result<TrackedList> open_tracked_list(const std::string& cache_dir) {
  TrackedList list;
  list.path = tracked_list_path(cache_dir);
  auto opened = open_file(list.path, O_RDWR);
  if (!opened) return opened.error();
  list.file = std::move(*opened);
  auto text = read_text(list.file.get());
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

bool has_pkgbuild(const std::string& folder) { return path_exists(folder + "/PKGBUILD"); }

}  // namespace zek
