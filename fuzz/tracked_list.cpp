// The tracked list, which a user may edit by hand: read through the same
// file the program reads (a list in a folder of its own), then an entry
// taken out the way remove takes it out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cache.h"
#include "files.h"
#include "fuzz.h"
#include "store.h"
#include "text.h"

namespace {

// A folder of its own, in memory where the machine has /dev/shm; removed
// when the run ends.
const zek::Cache& cache() {
  static std::optional<zek::TempDir> folder;
  static const zek::Cache cache = [] {
    auto made = zek::TempDir::create(zek::is_dir("/dev/shm") ? "/dev/shm/zek-fuzz-" : "/tmp/zek-fuzz-");
    if (!made) std::abort();
    folder.emplace(std::move(*made));
    return zek::Cache(folder->path());
  }();
  return cache;
}

std::vector<std::string> read_back(std::string_view bytes, bool& ok) {
  using namespace zek;
  auto file = open_file(cache().tracked_list(), O_WRONLY | O_CREAT | O_TRUNC);
  if (!file || !write_all(file->get(), bytes)) std::abort();
  auto entries = read_tracked_list(cache());
  ok = entries.ok();
  return ok ? std::move(*entries) : std::vector<std::string>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view bytes = fuzz::as_text(data, size);
  bool ok = false;
  const std::vector<std::string> entries = read_back(bytes, ok);
  // Text that is not UTF-8 is refused whole; anything else is read.
  FUZZ_CHECK(ok == is_utf8(bytes));
  if (!ok) return 0;

  FUZZ_CHECK(entries.size() == split_lines(bytes).size());
  for (const std::string& entry : entries) {
    FUZZ_CHECK(entry.find('\n') == std::string::npos);
    FUZZ_CHECK(trim(entry) == entry);
    FUZZ_CHECK(is_tracked(bytes, entry));
  }
  if (entries.empty()) return 0;

  // Taking an entry out keeps every other one as it was, in its place.
  const std::string gone = entries[size % entries.size()];
  std::string rest(bytes);
  untrack_package(rest, gone);
  FUZZ_CHECK(!is_tracked(rest, gone));
  std::vector<std::string> expected;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(expected),
               [&](const std::string& entry) { return entry != gone; });
  FUZZ_CHECK(read_back(rest, ok) == expected && ok);
  return 0;
}
