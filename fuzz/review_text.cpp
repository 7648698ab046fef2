// What zek shows of a recipe's files before a build: whatever bytes a
// package holds, the text keeps its tabs and line feeds, escapes every
// other control character, and is UTF-8.
#include <algorithm>
#include <string>

#include "fuzz.h"
#include "review.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string shown = readable(bytes);
  FUZZ_CHECK(readable(bytes) == shown);
  FUZZ_CHECK(is_utf8(shown));
  std::string without_layout = shown;
  std::erase_if(without_layout, [](char c) { return c == '\t' || c == '\n'; });
  FUZZ_CHECK(!fuzz::has_control_byte(without_layout));
  FUZZ_CHECK(!fuzz::has_bidi_control(shown));
  // As many lines as the bytes had.
  FUZZ_CHECK(std::count(shown.begin(), shown.end(), '\n') == std::count(bytes.begin(), bytes.end(), '\n'));
  return 0;
}
