#include "files.h"
#include "operations.h"
#include "repo.h"
#include "store.h"

namespace zek {

Result<> search(Args args, std::string) {
  if (args.size() < 3) return AppError("No targets supplied.");
  if (auto checked = check_package_names(args); !checked) return checked;

  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& name = args[i];
    // A private folder, so nobody can plant a folder or a link where the
    // clone goes.
    auto temp_dir = TempFolder::create("/tmp/zek-");
    if (!temp_dir) return temp_dir.error();
    const std::string folder = clone_dir(temp_dir->path(), name);
    if (auto cloned = clone_package(name, folder); !cloned) return cloned;
    print_out(name + (has_pkgbuild(folder) ? " is in the AUR\n" : " does not exist in the AUR\n"));
    if (auto removed = temp_dir->remove(); !removed) return removed;
  }
  return {};
}

}  // namespace zek
