// The package index's answers (RPC v5 JSON): the package bases that install,
// search, the dependency walk and update take from them, and what update
// shows of a base. The first byte picks the answer's kind: even an info
// answer, odd a provides search.
#include "index_answer.h"

#include <string>

#include "cache.h"
#include "clone_state.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  if (size == 0) return 0;
  const std::string_view body = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto answer = read_info_answer(body);
    FUZZ_CHECK(read_info_answer(body) == answer);
    if (!answer) return 0;
    // A base becomes a folder in the cache and a clone address.
    for (const auto& [name, base] : answer->bases) {
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(check_package_name(base).ok());
    }
    for (const auto& [base, said] : answer->standing) {
      FUZZ_CHECK(check_package_name(base).ok());
      // What update says of it holds no control character but its line
      // feed, whatever the maintainer's name holds.
      const Standing standing{Standing::Kind::listed, said};
      const IndexRecord record{.last_modified = 0, .maintainer_recorded = true, .maintainer = "someone"};
      for (const std::string& note : trust_notes(base, standing, record)) {
        FUZZ_CHECK(note.ends_with('\n'));
        FUZZ_CHECK(!fuzz::has_control_byte(note.substr(0, note.size() - 1)));
        FUZZ_CHECK(!fuzz::has_bidi_control(note));
      }
    }
  } else {
    const auto bases = read_search_answer(body);
    FUZZ_CHECK(read_search_answer(body) == bases);
    if (!bases) return 0;
    for (const std::string& base : *bases) FUZZ_CHECK(check_package_name(base).ok());
  }
  return 0;
}
