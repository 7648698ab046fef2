#include <cerrno>
#include <cstdio>

#include "operations.h"
#include "report.h"
#include "repo.h"
#include "store.h"
#include "tools.h"

namespace zek {

Result<> install(Names names, const std::string& cache_dir) {
  std::vector<std::string> failed;
  for (const std::string& name : names) {
    const std::string clone = clone_dir(cache_dir, name);
    // An existing clone is built as it stands: no fetch, no recipe check.
    if (!path_exists(clone)) {
      // Cloned aside and renamed into place whole, so that a clone cut off
      // half-way is never taken for a package's clone by a later run.
      auto staging = make_temp_dir(cache_dir);
      if (!staging) return staging.error();
      const std::string staged = clone_dir(staging->path(), name);
      if (!clone_package(name, staged)) return AppError("Failed to download target: " + name);
      if (!has_pkgbuild(staged)) {
        print_err("Target (" + name + ") not found.\n");
        if (auto removed = staging->remove(); !removed) return removed;
        continue;
      }
      if (::rename(staged.c_str(), clone.c_str()) != 0) return IoError::os(errno);
      if (auto removed = staging->remove(); !removed) return removed;
    }
    if (!run_makepkg(clone).succeeded()) failed.push_back(name);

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
