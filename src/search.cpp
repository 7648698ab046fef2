#include <cerrno>
#include <cstdlib>
#include <optional>

#include "files.h"
#include "operations.h"
#include "repo.h"
#include "store.h"

namespace zek {

namespace {

// A fresh folder under /tmp that only this user can enter, so nobody can
// plant a folder or a link where a clone goes. It is deleted by remove(), or
// at the latest when it goes out of scope (a fatal stop unwinding).
class PrivateTempDir {
 public:
  static Result<PrivateTempDir> create() {
    std::string pattern = "/tmp/zek-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return IoError::os(errno);
    return PrivateTempDir(std::move(pattern));
  }
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  ~PrivateTempDir() {
    if (path_) (void)remove_tree(*path_);
  }

  const std::string& path() const { return *path_; }
  Result<> remove() { return remove_tree(*std::exchange(path_, std::nullopt)); }

 private:
  explicit PrivateTempDir(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> path_;
};

}  // namespace

Result<> search(Args args, std::string) {
  if (args.size() < 3) return AppError("No targets supplied.");
  if (auto checked = check_package_names(args); !checked) return checked;

  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& name = args[i];
    auto temp_dir = PrivateTempDir::create();
    if (!temp_dir) return temp_dir.error();
    const std::string folder = clone_dir(temp_dir->path(), name);
    if (auto cloned = clone_package(name, folder); !cloned) return cloned;
    print_out(name + (has_pkgbuild(folder) ? " is in the AUR\n" : " does not exist in the AUR\n"));
    if (auto removed = temp_dir->remove(); !removed) return removed;
  }
  return {};
}

}  // namespace zek
