// The user's insteadOf rules applied to an address: the first line is the
// address, then each pair of lines an entry's name and value, as libgit2
// lists the configuration.
#include <string>
#include <vector>

#include "fuzz.h"
#include "git.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::vector<std::string_view> lines = split_lines(fuzz::as_text(data, size));
  if (lines.empty()) return 0;
  const std::string_view url = lines[0];
  UrlRewrite rewrite(url);
  // What git does: of the rules whose prefix starts the address, the
  // longest (the first of equally long ones) replaces it with its base.
  std::string expected(url);
  size_t longest = 0;
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    const std::string_view name = lines[i], value = lines[i + 1];
    rewrite.consider(name, value);
    const bool rule = name.size() > 14 && name.starts_with("url.") && name.ends_with(".insteadof");
    if (rule && !value.empty() && url.starts_with(value) && value.size() > longest) {
      longest = value.size();
      expected = std::string(name.substr(4, name.size() - 14)) + std::string(url.substr(value.size()));
    }
  }
  FUZZ_CHECK(rewrite.result() == expected);
  return 0;
}
