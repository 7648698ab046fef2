// The text checks every reader leans on: UTF-8, what is shown of outside
// text (file names, commit texts, versions), lower-casing, trimming and
// line splitting.
#include "text.h"

#include <algorithm>
#include <string>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view bytes = fuzz::as_text(data, size);

  // What is shown on a terminal is UTF-8 without one control character.
  const std::string shown = printable(bytes);
  FUZZ_CHECK(is_utf8(shown));
  FUZZ_CHECK(!fuzz::has_control_byte(shown));
  for (size_t pos = 0; pos < shown.size();) {
    const char32_t cp = next_code_point(shown, pos);
    FUZZ_CHECK(!(cp >= 0x80 && cp < 0xA0));
  }
  FUZZ_CHECK(printable(shown) == shown);

  const Utf8Check check = check_utf8(bytes);
  FUZZ_CHECK(check.valid_up_to <= size);
  FUZZ_CHECK(is_utf8(bytes.substr(0, check.valid_up_to)));
  const std::string lossy = lossy_utf8(bytes);
  FUZZ_CHECK(is_utf8(lossy));
  FUZZ_CHECK(check.ok == (lossy == bytes));

  const std::vector<std::string_view> lines = split_lines(bytes);
  const size_t feeds = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  FUZZ_CHECK(lines.size() == feeds + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0));
  for (const std::string_view line : lines) FUZZ_CHECK(line.find('\n') == std::string_view::npos);

  if (!check.ok) return 0;
  const std::string lowered = to_lower(bytes);
  FUZZ_CHECK(is_utf8(lowered));
  const std::string_view trimmed = trim(bytes);
  FUZZ_CHECK(trim(trimmed) == trimmed && is_utf8(trimmed));
  FUZZ_CHECK(bytes.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(trim_end(trim_end(bytes)) == trim_end(bytes));
  FUZZ_CHECK(bytes.starts_with(trim_end(bytes)));
  return 0;
}
