// The recipe check alone, over every recipe folder given: each recipe's
// files read once, then checked 20 times; prints the median and the
// slowest of the recipes' medians, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "scan.h"

int main(int argc, char** argv) {
  std::vector<double> medians;
  for (int arg = 1; arg < argc; ++arg) {
    std::vector<zek::RecipeFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[arg])) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "SOURCE" || name == ".SRCINFO") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files.push_back({name, bytes.str()});
    }
    std::vector<double> times;
    for (int round = 0; round < 20; ++round) {
      const auto started = std::chrono::steady_clock::now();
      const auto findings = zek::check_recipe(files);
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
