// One `source` entry of a .SRCINFO, read for the upstream check: whether it
// follows a git repository at a moving ref, and which.
#include <string>

#include "fuzz.h"
#include "srcinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view entry = fuzz::as_text(data, size);
  const auto source = moving_source(entry);
  FUZZ_CHECK(moving_source(entry) == source);
  if (!source) return 0;

  // What reaches libgit2 and the user's terminal is well formed.
  FUZZ_CHECK(!source->name.empty() && !fuzz::has_control_byte(source->name));
  FUZZ_CHECK(!source->url.empty() && !fuzz::has_control_byte(source->url));
  const size_t scheme_end = source->url.find("://");
  FUZZ_CHECK(scheme_end != std::string::npos && scheme_end > 0 && source->url.size() > scheme_end + 3);
  FUZZ_CHECK(!source->url.starts_with("ssh://"));
  FUZZ_CHECK(source->url.find('#') == std::string::npos);
  FUZZ_CHECK(!fuzz::has_control_byte(source->ref));
  FUZZ_CHECK(source->ref == "HEAD" || (source->ref.starts_with("refs/heads/") &&
                                       source->ref.size() > std::string_view("refs/heads/").size()));
  FUZZ_CHECK(entry.find(source->url) != std::string_view::npos);

  // A folder of its own names the source and changes nothing else.
  if (entry.find("::") == std::string_view::npos) {
    const auto named = moving_source("folder::" + std::string(entry));
    FUZZ_CHECK(named.has_value() && named->name == "folder" && named->url == source->url &&
               named->ref == source->ref);
  }
  return 0;
}
