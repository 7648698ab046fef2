#include <gtest/gtest.h>

#include "text.h"

namespace zek {
namespace {

struct Utf8Case {
  std::string_view bytes;
  bool ok;
  size_t valid_up_to;
  std::optional<size_t> error_len;
};

TEST(Utf8, ReportsWhereAndHowLongTheBadSequenceIs) {
  const Utf8Case cases[] = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, 17, std::nullopt},
      {"\xFF", false, 0, 1},                   // never a lead byte
      {"ab\xE2\x82", false, 2, std::nullopt},  // ends inside a sequence
      {"\xE2\x28\xA1", false, 0, 1},           // bad first continuation
      {"\xE2\x82\x28", false, 0, 2},           // bad second continuation
      {"\xF0\x90\x80\x41", false, 0, 3},       // bad third continuation
      {"\xC0\x80", false, 0, 1},               // overlong NUL
      {"\xE0\x80\x80", false, 0, 1},           // overlong three-byte form
      {"x\xED\xA0\x80", false, 1, 1},          // surrogate
      {"\xF4\x90\x80\x80", false, 0, 1},       // past U+10FFFF
      {"\x80", false, 0, 1},                   // lone continuation
  };
  for (const auto& c : cases) {
    const Utf8Check check = check_utf8(c.bytes);
    EXPECT_EQ(check.ok, c.ok) << testing::PrintToString(c.bytes);
    EXPECT_EQ(check.valid_up_to, c.valid_up_to) << testing::PrintToString(c.bytes);
    EXPECT_EQ(check.error_len, c.error_len) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xE2\x28\xA1"), "\xEF\xBF\xBD(\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("fine"), "fine");
}

TEST(Text, PrintableEscapesWhatWouldSteerATerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/path.txt", "plain/path.txt"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},  // UTF-8 stays
      {"a\x1B[2Kb", "a\\x1b[2Kb"},
      {"line\rover\nnext\ttab", "line\\x0dover\\x0anext\\x09tab"},
      {"del\x7F", "del\\x7f"},
      {"c1\xC2\x9B", "c1\\x9b"},       // a C1 control, as UTF-8
      {"bad\xFF", "bad\xEF\xBF\xBD"},  // not UTF-8
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(printable(raw), shown) << raw;
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t foo \r"), "foo");
  EXPECT_EQ(trim("\xE3\x80\x80"
                 "foo\xC2\x85"),
            "foo");  // ideographic space, NEL
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "foo"),
            "\xE2\x80\x8B"
            "foo");  // zero width space is not white space
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim_end(" yes  \n"), " yes");
}

TEST(Text, LowerCasesUnicode) {
  EXPECT_EQ(to_lower("YeS"), "yes");
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(to_lower("\xD0\x96"), "\xD0\xB6");                    // Cyrillic Zhe
}

TEST(Text, SplitsLinesLikeTheTrackedListReader) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(" foo \r\nbar"), (Lines{" foo ", "bar"}));
  EXPECT_EQ(split_lines("a\n\nb\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("\n"), (Lines{""}));
  EXPECT_EQ(split_lines("lone\r"), (Lines{"lone\r"}));  // a CR not before LF stays
}

}  // namespace
}  // namespace zek
