// File-system primitives over POSIX calls, each failure an IoError carrying
// the errno of the call that failed. File descriptors are owned by Fd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace zek {

/// Move-only owner of a file descriptor; closes it on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  /// Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

/// Opens a path; a path holding a NUL byte is refused with EINVAL rather
/// than silently cut short.
Result<Fd> open_file(const std::string& path, int flags, mode_t mode = 0666);

/// Reads everything from the current position to the end; more than
/// `limit` bytes is the error EFBIG.
Result<std::string> read_all(int fd, size_t limit = SIZE_MAX);
/// Reads the rest of `fd` and checks that it is UTF-8 (InvalidData if not);
/// more than `limit` bytes is the error EFBIG.
Result<std::string> read_text(int fd, size_t limit = SIZE_MAX);
/// Opens `path` without waiting on a FIFO or a device and keeps it only if
/// it is a regular file of at most `limit_mib` MiB; the errors name it as
/// `named` ("NAMED is not a regular file").
Result<Fd> open_regular_file(const std::string& path, int flags, const std::string& named, off_t limit_mib);
/// open_regular_file, then the whole file as UTF-8 text: the one way zek
/// reads a file it did not write itself, never more than `limit_mib` MiB.
Result<std::string> read_bounded_text_file(const std::string& path, const std::string& named,
                                           off_t limit_mib);
/// `dir` + "/" + `name`, for a path that is not a package's clone folder
/// (Cache::clone_dir gives those).
std::string join_path(std::string_view dir, std::string_view name);

/// Writes every byte, continuing after short writes.
Result<> write_all(int fd, std::string_view bytes);

/// Replaces the file at `path` by `bytes` so that readers see either the old
/// or the new contents: a temporary file in the same folder is written,
/// flushed to disk, given `mode` and renamed over `path`. On failure the
/// temporary file is removed and `path` is untouched.
Result<> replace_file(const std::string& path, std::string_view bytes, mode_t mode);

struct DirEntry {
  std::string name;
  bool is_dir;  // the entry itself: a link to a folder is no folder
};

/// The entries of the folder open as `dir_fd`, in listing order, without
/// "." and "..".
Result<std::vector<DirEntry>> list_dir(int dir_fd);

/// A fresh folder that only this user can enter, made by mkdtemp from
/// `prefix` + six random characters. It is deleted with everything in it by
/// remove(), or at the latest when it goes out of scope (an error return or
/// a fatal stop unwinding).
class TempDir {
 public:
  static Result<TempDir> create(std::string prefix);
  TempDir(TempDir&& other) noexcept
      : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  Result<> remove();

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
  bool owned_ = true;
};

/// Creates `path` and its missing parents, each with mode 0777 before
/// umask; an existing folder is success.
Result<> create_dir_all(const std::string& path);
/// Whether the path exists (following links) / is a folder (following links).
bool path_exists(const std::string& path);
bool is_dir(const std::string& path);
/// Deletes a path and everything below it without ever following a link:
/// a link, at the top or inside, is removed as a link.
Result<> remove_tree(const std::string& path);

}  // namespace zek
