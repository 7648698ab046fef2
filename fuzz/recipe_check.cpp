// The recipe check over arbitrary bytes as a PKGBUILD and an install
// script: no crash, the same findings twice (a parse past its time budget
// aside), every line it says ends in its line feed and holds no
// raw control character, and the parse's budget holds.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fuzz.h"
#include "scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view bytes = fuzz::as_text(data, size);
  // The first line feed splits the input between the two files.
  const size_t split = bytes.find('\n');
  const std::vector<RecipeFile> files = {
      {"PKGBUILD", std::string(bytes.substr(0, split == std::string_view::npos ? bytes.size() : split)) +
                       "\ninstall=a.install\n"},
      {"a.install",
       std::string(split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1))}};
  const auto started = std::chrono::steady_clock::now();
  const std::vector<Finding> findings = check_recipe(files);
  FUZZ_CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(1));
  // The same findings twice, but where a parse's time budget ran out in
  // one check and not the other: that file is then said to be unreadable.
  const std::vector<Finding> again = check_recipe(files);
  const auto out_of_time = [](const std::vector<Finding>& found) {
    return std::any_of(found.begin(), found.end(), [](const Finding& finding) {
      return finding.rule == "unread" || finding.rule == "unreadable";
    });
  };
  FUZZ_CHECK(again == findings || out_of_time(again) || out_of_time(findings));
  // At most a file's share of findings, and every line said well formed.
  FUZZ_CHECK(findings.size() <= 2 * (FINDINGS_PER_FILE + 1));
  for (const std::string& line : findings_said("name", findings)) {
    FUZZ_CHECK(line.ends_with('\n'));
    FUZZ_CHECK(!fuzz::has_control_byte(line.substr(0, line.size() - 1)));
    FUZZ_CHECK(!fuzz::has_bidi_control(line));
  }
  return 0;
}
