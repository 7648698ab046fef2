// The .SRCINFO reader: what the dependency walk, remove, the upgrade summary
// and the upstream check take from a file that any AUR account can write.
#include "srcinfo.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz.h"

namespace {

template <class T>
bool each_once(const std::vector<T>& values) {
  return std::set<T>(values.begin(), values.end()).size() == values.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view text = fuzz::as_text(data, size);

  const auto dependencies = parse_srcinfo_dependencies(text, ".SRCINFO", "x86_64");
  const auto names = parse_srcinfo_package_names(text, ".SRCINFO");
  const auto facts = parse_srcinfo_facts(text, ".SRCINFO");
  const auto moving = parse_moving_sources(text, ".SRCINFO", "x86_64");
  // One reading of the lines: a malformed file is malformed for every use.
  FUZZ_CHECK(dependencies.ok() == names.ok() && names.ok() == facts.ok() && facts.ok() == moving.ok());
  if (!dependencies) return 0;

  // The same bytes read again give the same answers.
  const auto again = parse_srcinfo_dependencies(text, ".SRCINFO", "x86_64");
  FUZZ_CHECK(again.ok() && *again == *dependencies);
  FUZZ_CHECK(*parse_moving_sources(text, ".SRCINFO", "x86_64") == *moving);

  FUZZ_CHECK(each_once(*dependencies));
  for (const std::string& dependency : *dependencies) {
    FUZZ_CHECK(!dependency.empty());
    FUZZ_CHECK(dependency.starts_with(dependency_name(dependency)));
  }
  FUZZ_CHECK(each_once(*names));
  FUZZ_CHECK(each_once(facts->sources) && each_once(facts->pgp_keys) && each_once(facts->install_scripts));
  for (const std::string& key : facts->pgp_keys) {
    FUZZ_CHECK(!is_pgp_fingerprint(key) || key.size() == 40);
  }

  // Every moving source is one of the file's sources, read alone.
  for (const MovingSource& source : *moving) {
    const bool among_sources =
        std::any_of(facts->sources.begin(), facts->sources.end(),
                    [&](const std::string& entry) { return moving_source(entry) == source; });
    FUZZ_CHECK(among_sources);
  }
  return 0;
}
