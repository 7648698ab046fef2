/*
 * Prints each selected package with the version its cached PKGBUILD declares, under a heading when
 * no names were given.
 */
#include <string>

#include "files.h"
#include "operations.h"
#include "report.h"
#include "srcinfo.h"
#include "store.h"
#include "text.h"

namespace zek {

namespace {

constexpr off_t PKGBUILD_LIMIT_MIB = 1;

}  // namespace

Result<> query(Names names, const Cache& cache) {
  if (names.empty()) {
    print_out("Packages installed by ZEK:\n");
    print_out("--------------------------\n\n");
  }
  auto selection = packages_to_examine(names, cache);
  if (!selection) return selection.error();
  // Names that are not installed are only reported; the listing goes on and can still succeed. A
  // bad name or unreadable PKGBUILD below ends it, after earlier packages were printed.
  for (const std::string& name : selection->missing) print_err(name + " not installed\n");
  for (const std::string& name : selection->names) {
    // Names from the list are checked here, at their turn.
    if (auto checked = check_package_name(name); !checked) return checked;
    const std::string path = join_path(cache.clone_dir(name), "PKGBUILD");
    auto recipe = read_bounded_text_file(path, path, PKGBUILD_LIMIT_MIB);
    if (!recipe) return recipe.error();
    print_out(name + " (" + declared_version(*recipe) + ")\n");
  }
  return {};
}

}  // namespace zek
