// The package index's answers (RPC v5 JSON): the package bases that install,
// search and the dependency walk take from them. The first byte picks the
// answer's kind: even an info answer, odd a provides search.
#include <string>

#include "cache.h"
#include "fuzz.h"
#include "index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  if (size == 0) return 0;
  const std::string_view body = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto bases = read_info_answer(body);
    FUZZ_CHECK(read_info_answer(body) == bases);
    if (!bases) return 0;
    // A base becomes a folder in the cache and a clone address.
    for (const auto& [name, base] : *bases) {
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(check_package_name(base).ok());
    }
  } else {
    const auto bases = read_search_answer(body);
    FUZZ_CHECK(read_search_answer(body) == bases);
    if (!bases) return 0;
    for (const std::string& base : *bases) FUZZ_CHECK(check_package_name(base).ok());
  }
  return 0;
}
