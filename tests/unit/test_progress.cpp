/*
 * Checks the text of the download progress line, from single byte counts to a whole line built
 * from libgit2's counters.
 */
#include <gtest/gtest.h>

#include "progress.h"

namespace zek {
namespace {

TEST(Progress, SizesInBinaryUnitsWithOneDecimal) {
  // 12800 / 1024 is 12.5. 1048575 / 1024 would round to 1024.0, so the next unit is used.
  const std::pair<uint64_t, std::string_view> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {12800, "12.5 KiB"},
      {1024 * 1024 - 1, "1.0 MiB"},  // never "1024.0 KiB"
      {1258291, "1.2 MiB"},
      {uint64_t{3} << 30, "3.0 GiB"},
      {uint64_t{5} << 50, "5120.0 TiB"},  // no unit past TiB
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(Progress, TheLineCountsObjectsAndBytes) {
  git_indexer_progress stats{};
  // A total of zero gives 0%, not a division by zero.
  EXPECT_EQ(progress_text("foo", stats), "Receiving foo: 0% (0/0 objects, 0 B)");
  stats.total_objects = 260;
  stats.received_objects = 120;
  stats.received_bytes = 1258291;
  // 120 * 100 / 260 is 46.15, shown as 46.
  EXPECT_EQ(progress_text("foo", stats), "Receiving foo: 46% (120/260 objects, 1.2 MiB)");
  stats.received_objects = 260;
  EXPECT_EQ(progress_text("foo", stats), "Receiving foo: 100% (260/260 objects, 1.2 MiB)");
}

}  // namespace
}  // namespace zek
