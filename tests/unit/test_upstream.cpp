// The record of the upstream commits a package was last built from: what is
// read back from its lines, and that what zek writes reads back the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upstream.h"

namespace zek {
namespace {

const std::string A = std::string(40, 'a');
const std::string B = "0123456789abcdef0123456789abcdef01234567";

struct RecordCase {
  const char* what;
  std::string text;
  std::vector<UpstreamCommit> commits;
};

const RecordCase RECORD_CASES[] = {
    {"empty", "", {}},
    {"two sources",
     A + " HEAD https://example.invalid/a.git\n" + B + " refs/heads/dev file:///srv/b\n",
     {{A, "HEAD", "https://example.invalid/a.git"}, {B, "refs/heads/dev", "file:///srv/b"}}},
    {"a last line without its line feed, a CRLF ending",
     A + " HEAD u\r\n" + B + " HEAD v",
     {{A, "HEAD", "u"}, {B, "HEAD", "v"}}},
    {"the address takes the rest of the line",
     A + " HEAD https://example.invalid/a b\n",
     {{A, "HEAD", "https://example.invalid/a b"}}},
    {"a SHA-256 commit", std::string(64, 'f') + " HEAD u\n", {{std::string(64, 'f'), "HEAD", "u"}}},
    {"lines that are no record are left out, the others kept",
     "\n" + A + "\n" + A + " HEAD\n" + A + " HEAD \n" + A + "  u\n" + std::string(39, 'a') + " HEAD u\n" +
         std::string(40, 'A') + " HEAD u\n" + std::string(40, 'g') + " HEAD u\n" + A + " HE\x1b" + "AD u\n" +
         A + " HEAD u\x07\n" + " " + A + " HEAD u\n" + B + " HEAD kept\n",
     {{B, "HEAD", "kept"}}},
};

TEST(UpstreamRecord, Table) {
  for (const RecordCase& c : RECORD_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_upstream_record(c.text), c.commits);
    // What zek writes reads back the same, byte for byte.
    EXPECT_EQ(parse_upstream_record(format_upstream_record(c.commits)), c.commits);
  }
  EXPECT_EQ(format_upstream_record({{A, "HEAD", "u"}, {B, "refs/heads/dev", "v w"}}),
            A + " HEAD u\n" + B + " refs/heads/dev v w\n");
}

}  // namespace
}  // namespace zek
