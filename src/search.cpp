#include "files.h"
#include "operations.h"
#include "report.h"
#include "repo.h"
#include "store.h"

namespace zek {

// Search keeps nothing: each clone goes to a private folder under /tmp, so
// nobody can plant a folder or a link where it goes, and is deleted again.
Result<> search(Names names, const std::string&) {
  for (const std::string& name : names) {
    auto temp_dir = TempDir::create("/tmp/zek-");
    if (!temp_dir) return temp_dir.error();
    const std::string clone = clone_dir(temp_dir->path(), name);
    if (auto cloned = clone_package(name, clone); !cloned) return cloned;
    print_out(name + (has_pkgbuild(clone) ? " is in the AUR\n" : " does not exist in the AUR\n"));
    if (auto removed = temp_dir->remove(); !removed) return removed;
  }
  return {};
}

}  // namespace zek
