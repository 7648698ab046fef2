/*
 * Wraps the POSIX file calls so that a failure comes back as an IoError holding errno, or as a
 * message where a file is refused. Reading goes from a checked open to a size-limited read and
 * then a UTF-8 check; replacing goes through a temporary file and a rename. Deleting a tree lists
 * each folder through its descriptor and works relative to it, so a link inside is removed and its
 * target left alone. Paths holding a NUL byte are turned away, since the system calls would see
 * only the part before it.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "owned.h"
#include "text.h"

namespace zek {

namespace {

using DirHandle = Owned<DIR, closedir>;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Empties the folder open as `dir_fd`, never following a link.
Result<> remove_contents(int dir_fd) {
  auto entries = list_dir(dir_fd);
  if (!entries) return entries.error();
  for (const DirEntry& entry : *entries) {
    const char* name = entry.name.c_str();
    if (entry.is_dir) {
      // O_NOFOLLOW makes this fail if the entry was swapped for a link after it was listed.
      const Fd child(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) return IoError::os(errno);
      if (auto emptied = remove_contents(child.get()); !emptied) return emptied;
    }
    // AT_REMOVEDIR works only on an empty folder, hence the recursion first.
    if (unlinkat(dir_fd, name, entry.is_dir ? AT_REMOVEDIR : 0) != 0) return IoError::os(errno);
  }
  return {};
}

// A temporary file that is removed again unless it was committed.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Called once the rename has taken the temporary name away, so that the destructor does not
  // unlink whatever may bear that name later.
  void commit() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

}  // namespace

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, a second reset closes nothing; the old number may already belong to another
  // file.
  fd_ = -1;
}

Result<Fd> open_file(const std::string& path, int flags, mode_t mode) {
  if (has_nul(path)) return IoError::os(EINVAL);
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd.valid()) return IoError::os(errno);
  return fd;
}

Result<std::string> read_all(int fd, size_t limit) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    if (got == 0) return bytes;
    // The subtraction cannot wrap, as `bytes` never grows past `limit`. With a limit of 10 and 8
    // bytes held, reading 2 more passes and 3 gives EFBIG.
    if (static_cast<size_t>(got) > limit - bytes.size()) return IoError::os(EFBIG);
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

Result<std::string> read_text(int fd, size_t limit) {
  auto bytes = read_all(fd, limit);
  // Checked on the whole text, because a character may be split between two reads.
  if (bytes && !is_utf8(*bytes)) return IoError::invalid_data();
  return bytes;
}

Result<Fd> open_regular_file(const std::string& path, int flags, const std::string& named, off_t limit_mib) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the type check
  // is reached. The mode counts only when `flags` creates the file.
  auto opened = open_file(path, flags | O_NONBLOCK, 0666);
  if (!opened) return opened.error();
  const int fd = opened->get();
  struct stat status {};
  if (fstat(fd, &status) != 0) return IoError::os(errno);
  if (!S_ISREG(status.st_mode)) return AppError(named + " is not a regular file");
  // A file of exactly the limit passes: for 1 MiB, 1048576 bytes are accepted and 1048577 refused.
  if (status.st_size > (limit_mib << 20)) {
    // Not std::to_string: inlined here, it sets off a false -Wfree-nonheap-object in GCC 12.
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.begin(), digits.end(), limit_mib);
    return AppError(named + " is larger than " + std::string(digits.begin(), written.ptr) + " MiB");
  }
  // The flag was needed for the open only; callers get a descriptor in blocking mode.
  const int status_flags = fcntl(fd, F_GETFL);
  if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return IoError::os(errno);
  return opened;
}

Result<std::string> read_bounded_text_file(const std::string& path, const std::string& named,
                                           off_t limit_mib) {
  auto file = open_regular_file(path, O_RDONLY, named, limit_mib);
  if (!file) return file.error();
  // The limit is applied again while reading, since the file can grow after its size was taken.
  return read_text(file->get(), static_cast<size_t>(limit_mib) << 20);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path += '/';
  path += name;
  return path;
}

Result<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    if (written == 0) return IoError::write_zero();
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<> replace_file(const std::string& path, std::string_view bytes, mode_t mode) {
  if (has_nul(path)) return IoError::os(EINVAL);
  // The temporary file lies beside the target, because rename cannot cross file systems.
  std::string pattern = path + ".XXXXXX";
  Fd file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file.valid()) return IoError::os(errno);
  TempFile temp(std::move(pattern));
  if (auto written = write_all(file.get(), bytes); !written) return written;
  // The data must reach the disk before the rename, or a crash could leave the new name with
  // incomplete contents. fchmod is needed as mkostemp creates the file with mode 0600, and it
  // ignores the umask.
  if (::fsync(file.get()) != 0 || ::fchmod(file.get(), mode) != 0) return IoError::os(errno);
  // Closed by hand to see a late write error; release() keeps the destructor from closing it
  // again.
  if (::close(file.release()) != 0) return IoError::os(errno);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return IoError::os(errno);
  temp.commit();
  // Make the rename itself durable; the new contents are already in place.
  const size_t slash = path.find_last_of('/');
  // Keeps the slash, so `/a` gives `/` and `d/a` gives `d/`.
  const std::string parent_dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (const Fd dir(::open(parent_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
    (void)::fsync(dir.get());
  }
  return {};
}

// The copy shares its read position with `dir_fd`, so pass a freshly opened descriptor: a listing
// starts where the last one stopped.
Result<std::vector<DirEntry>> list_dir(int dir_fd) {
  // fdopendir takes the descriptor over, so it gets a copy of its own.
  const int listing_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return IoError::os(errno);
  DirHandle dir(fdopendir(listing_fd));
  if (!dir) {
    const int error = errno;
    close(listing_fd);
    return IoError::os(error);
  }
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return IoError::os(errno);
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not report the type, so it is asked for here, without following a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      if (fstatat(dir_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return IoError::os(errno);
      is_dir = S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
}

Result<TempDir> TempDir::create(std::string prefix) {
  prefix += "XXXXXX";
  if (has_nul(prefix)) return IoError::os(EINVAL);
  if (mkdtemp(prefix.data()) == nullptr) return IoError::os(errno);
  return TempDir(std::move(prefix));
}

TempDir::~TempDir() {
  if (!owned_) return;
  try {
    (void)remove_tree(path_);
  } catch (...) {  // out of memory on the way out: the folder stays behind
    owned_ = false;
  }
}

Result<> TempDir::remove() {
  // Given up before the attempt, so the destructor does not try again after a failure, which the
  // caller gets instead.
  owned_ = false;
  return remove_tree(path_);
}

// Tries the full path first and climbs only on ENOENT. With only `a` present, `a/b/c` fails, the
// recursion makes `a/b`, and the second mkdir makes `c`.
Result<> create_dir_all(const std::string& path) {
  if (path.empty()) return IoError::os(ENOENT);
  if (has_nul(path)) return IoError::os(EINVAL);
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!parent.empty()) {
      if (auto made = create_dir_all(parent); !made) return made;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      error = errno;
    }
  }
  // A folder that was already there, or that another process made meanwhile, counts as success; a
  // file of that name gives the mkdir error.
  if (is_dir(path)) return {};
  return IoError::os(error);
}

bool path_exists(const std::string& path) {
  struct stat status {};
  // stat follows links, so a dangling link counts as absent, as does a path that cannot be
  // reached.
  return !has_nul(path) && ::stat(path.c_str(), &status) == 0;
}

bool is_dir(const std::string& path) {
  struct stat status {};
  return !has_nul(path) && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Result<> remove_tree(const std::string& path) {
  if (has_nul(path)) return IoError::os(EINVAL);
  struct stat status {};
  // lstat looks at the path itself: a link to a folder goes to the unlink branch, and the folder
  // stays.
  if (::lstat(path.c_str(), &status) != 0) return IoError::os(errno);
  if (S_ISDIR(status.st_mode)) {
    const Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return IoError::os(errno);
    if (auto emptied = remove_contents(dir.get()); !emptied) return emptied;
    if (::rmdir(path.c_str()) != 0) return IoError::os(errno);
  } else if (::unlink(path.c_str()) != 0) {
    return IoError::os(errno);
  }
  return {};
}

}  // namespace zek
