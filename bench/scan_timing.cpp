// The recipe check alone, over every recipe folder given: each recipe's
// files read once (as a clone folder made by hand is), then checked 20 times; prints the median and the
// slowest of the recipes' medians, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "review.h"
#include "scan.h"

int main(int argc, char** argv) {
  std::vector<double> medians;
  for (int arg = 1; arg < argc; ++arg) {
    auto files = zek::recipe_files_on_disk(argv[arg], zek::RECIPE_FILE_LIMIT);
    if (!files) return 1;
    std::vector<double> times;
    for (int round = 0; round < 20; ++round) {
      const auto started = std::chrono::steady_clock::now();
      const auto findings = zek::check_recipe(*files);
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      if (findings.size() > 1'000'000) return 1;  // kept, so that the work is not optimised away
    }
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
  }
  if (medians.empty()) return 1;
  std::sort(medians.begin(), medians.end());
  std::printf("%zu recipes: median %.3f ms, slowest %.3f ms\n", medians.size(), medians[medians.size() / 2],
              medians.back());
  return 0;
}
