// The version zek -Q shows for a PKGBUILD, which any AUR account writes.
#include <string>

#include "fuzz.h"
#include "srcinfo.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view recipe = fuzz::as_text(data, size);
  const std::string version = declared_version(recipe);
  FUZZ_CHECK(declared_version(recipe) == version);
  FUZZ_CHECK(!version.empty());
  // Shown on the user's terminal: nothing in it may move the cursor or
  // hide a line.
  FUZZ_CHECK(is_utf8(version) && !fuzz::has_control_byte(version));
  // One line of the recipe, at most.
  FUZZ_CHECK(version.find('\n') == std::string::npos);
  // Each byte of it shown as itself, as U+FFFD or as "\xNN".
  FUZZ_CHECK(version.size() <= 4 * recipe.size() || version == "N/A");
  if (recipe.find("pkgver=") == std::string_view::npos) FUZZ_CHECK(version == "N/A");
  return 0;
}
