// The record of upstream commits in a clone's git folder: read back, its
// lines are what zek would write of them.
#include <string>

#include "clone_state.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view text = fuzz::as_text(data, size);
  const auto commits = parse_upstream_record(text);
  FUZZ_CHECK(parse_upstream_record(text) == commits);
  FUZZ_CHECK(parse_upstream_record(format_upstream_record(commits)) == commits);
  for (const UpstreamCommit& commit : commits) {
    FUZZ_CHECK(commit.commit.size() == 40 || commit.commit.size() == 64);
    FUZZ_CHECK(!commit.ref.empty() && commit.ref.find(' ') == std::string::npos);
    FUZZ_CHECK(!commit.url.empty() && !fuzz::has_control_byte(commit.ref + commit.url));
  }
  return 0;
}
