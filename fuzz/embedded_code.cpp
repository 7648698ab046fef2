// The command lines read out of other files, over arbitrary bytes under
// each name that selects a format: no crash, the same pieces twice, each
// piece within the file's lines, of text, and of the kind its format gives,
// and never more pieces than the limit.
#include <algorithm>
#include <array>
#include <string_view>

#include "fuzz.h"
#include "scan/embedded.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view bytes = fuzz::as_text(data, size);
  static constexpr std::array<std::string_view, 8> paths = {"a.desktop",  "a.service",      "a.hook",
                                                            "99-a.rules", "CMakeLists.txt", "package.json",
                                                            "a.patch",    "README"};
  // Any name holds a patch when its first line says so.
  const bool patch_like = bytes.starts_with("diff --git ") || bytes.starts_with("--- ");
  const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  for (const std::string_view path : paths) {
    const EmbeddedScan scan = embedded_code(path, bytes);
    FUZZ_CHECK(scan.code.size() <= EMBEDDED_PIECE_LIMIT);
    for (const EmbeddedCode& code : scan.code) {
      FUZZ_CHECK(code.line >= 1 && code.line <= code.last_line && code.last_line <= lines);
      FUZZ_CHECK(!code.text.empty());  // a key may be empty: JSON allows a script named ""
      FUZZ_CHECK(path == "a.patch" || patch_like || code.kind == CodeKind::shell);
    }
    if (path == "README") FUZZ_CHECK(scan.code.empty() || patch_like);
    const EmbeddedScan again = embedded_code(path, bytes);
    FUZZ_CHECK(again.code == scan.code && again.read_whole == scan.read_whole);
  }
  return 0;
}
