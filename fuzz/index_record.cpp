// The record of the index's answer in a clone's git folder: read back, it
// is what zek would write of it, and what zek writes reads back the same.
#include <string>

#include "clone_state.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view text = fuzz::as_text(data, size);
  const auto record = parse_index_record(text);
  FUZZ_CHECK(parse_index_record(text) == record);
  if (!record) return 0;
  const std::string written = format_index_record(*record);
  FUZZ_CHECK(written.ends_with('\n') && written.find('\n') == written.size() - 1);
  const auto again = parse_index_record(written);
  FUZZ_CHECK(again.has_value());
  // A maintainer that is no UTF-8 is written as well as it can be, so only
  // the rest of the record must come back whole.
  FUZZ_CHECK(again->last_modified == record->last_modified);
  FUZZ_CHECK(again->maintainer_recorded == record->maintainer_recorded);
  FUZZ_CHECK(again->maintainer.has_value() == record->maintainer.has_value());
  return 0;
}
