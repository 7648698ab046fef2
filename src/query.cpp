#include <string>

#include "files.h"
#include "operations.h"
#include "report.h"
#include "store.h"
#include "text.h"

namespace zek {

namespace {

constexpr off_t PKGBUILD_LIMIT_MIB = 1;

// The first line mentioning "pkgver=", with every "pkgver=" cut out.
std::string declared_version(std::string_view recipe) {
  constexpr std::string_view key = "pkgver=";
  for (const std::string_view line : split_lines(recipe)) {
    if (line.find(key) == std::string_view::npos) continue;
    std::string version;
    std::string_view rest = line;
    for (size_t at; (at = rest.find(key)) != std::string_view::npos; rest.remove_prefix(at + key.size())) {
      version.append(rest.substr(0, at));
    }
    version.append(rest);
    return version.empty() ? "N/A" : version;
  }
  return "N/A";
}

}  // namespace

Result<> query(Names names, const Cache& cache) {
  if (names.empty()) {
    print_out("Packages installed by ZEK:\n");
    print_out("--------------------------\n\n");
  }
  auto selection = packages_to_examine(names, cache);
  if (!selection) return selection.error();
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
