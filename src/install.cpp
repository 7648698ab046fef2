#include "operations.h"
#include "repo.h"
#include "store.h"
#include "tools.h"

namespace zek {

Result<> install(Args args, std::string cache_dir) {
  if (args.size() < 3) return AppError("No targets supplied.");
  if (auto checked = check_package_names(args); !checked) return checked;

  std::vector<std::string> failed;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& name = args[i];
    const std::string folder = clone_dir(cache_dir, name);
    // An existing clone is built as it stands: no fetch, no recipe check.
    if (!path_exists(folder)) {
      if (!clone_package(name, folder)) return AppError("Failed to download target: " + name);
      if (!has_pkgbuild(folder)) {
        print_err("Target (" + name + ") not found.\n");
        if (auto removed = remove_tree(folder); !removed) return removed;
        continue;
      }
    }
    if (!run_makepkg(folder).succeeded()) failed.push_back(name);

    auto installed = list_installed_packages();
    if (!installed) return installed.error();
    // A substring test on purpose: a split package whose base name is not
    // itself a package name still shows up as part of its parts' names.
    if (installed->find(name) != std::string::npos) {
      if (auto tracked = track_package(cache_dir, name); !tracked) return tracked;
    }
  }
  if (!failed.empty()) return failed_names_error("Failed to build: ", failed);
  return {};
}

}  // namespace zek
