/*
 * Checks how the AUR index's JSON answers are read and how names are split into requests. Two
 * tables feed bodies to read_info_answer: one compares the map from names to bases, or the refusal
 * of the whole answer, the other what an entry says of its base's standing. The remaining tests
 * cover the bounds on a request's names and bytes, and the package bases taken from a search
 * answer.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index.h"

namespace zek {
namespace {

using Strings = std::vector<std::string>;

// Real-looking answers of the AUR's RPC, and broken ones.
struct InfoCase {
  const char* what;
  std::string body;
  // No value means that the whole answer is refused; an empty map means a usable answer in which
  // no entry was accepted.
  std::optional<PackageBases> expected;
};

// Has to stay above INFO_CASES: both are initialised in the order of definition, and the table
// joins this string into its first body.
const std::string PYTHON_FOO =
    R"({"Name":"python-foo","PackageBase":"foo","PackageBaseID":1,"Version":"1.0-1","Popularity":0.5,)"
    R"("Depends":["python"],"Provides":["foo-py"],"Keywords":[],"Maintainer":null,"OutOfDate":null})";

// A bad entry costs only itself, a bad envelope the whole answer. In the wrong-types case four
// results are dropped and ok -> ok-base stays, while a type of error or search gives no value
// although its results are a valid empty list. The 100,000 nested brackets must end in a refusal
// too, not in an exhausted stack.
const InfoCase INFO_CASES[] = {
    {"one known name",
     R"({"resultcount":1,"results":[)" + PYTHON_FOO + R"(],"type":"multiinfo","version":5})",
     PackageBases{{"python-foo", "foo"}}},
    {"several, one unknown left out",
     R"({"resultcount":2,"results":[{"Name":"a","PackageBase":"a"},{"Name":"b-docs","PackageBase":"b"}],)"
     R"("type":"multiinfo","version":5})",
     PackageBases{{"a", "a"}, {"b-docs", "b"}}},
    {"nothing known", R"({"resultcount":0,"results":[],"type":"multiinfo","version":5})", PackageBases{}},
    {"wrong types and missing fields: those results only",
     R"({"type":"multiinfo","results":[{"Name":7,"PackageBase":"x"},{"Name":"y"},)"
     R"({"Name":"z","PackageBase":null},"text",{"Name":"ok","PackageBase":"ok-base"}]})",
     PackageBases{{"ok", "ok-base"}}},
    {"a base that could leave the cache or reach a tool as an option",
     R"({"type":"multiinfo","results":[{"Name":"a","PackageBase":"../../x"},)"
     R"({"Name":"b","PackageBase":"-Rdd"},{"Name":"c","PackageBase":".pkglist"},)"
     R"({"Name":"d","PackageBase":""}]})",
     PackageBases{}},
    {"an error answer",
     R"({"error":"Too many package results.","resultcount":0,"results":[],"type":"error"})", std::nullopt},
    {"a search answer where an info answer belongs", R"({"type":"search","results":[]})", std::nullopt},
    {"results that are no list", R"({"type":"multiinfo","results":{"Name":"a"}})", std::nullopt},
    {"not JSON", "<html><body>502 Bad Gateway</body></html>", std::nullopt},
    {"cut short", R"({"type":"multiinfo","results":[{"Name":"a","Packa)", std::nullopt},
    {"empty", "", std::nullopt},
    {"a list at the top", R"([{"type":"multiinfo"}])", std::nullopt},
    {"invalid UTF-8 in a string",
     "{\"type\":\"multiinfo\",\"results\":[{\"Name\":\"a\xff\",\"PackageBase\":\"a\"}]}", std::nullopt},
    {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
};

// Keeps a refused answer apart from an empty map, so the table can compare the bases without
// regard to the answer's other fields.
std::optional<PackageBases> bases_of(const std::optional<InfoAnswer>& answer) {
  if (!answer.has_value()) return std::nullopt;
  return answer->bases;
}

TEST(IndexAnswer, InfoAnswersTable) {
  for (const InfoCase& c : INFO_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bases_of(read_info_answer(c.body)), c.expected);
  }
}

// What an entry says of its base: taken only when every field is of its
// type, from the first such entry of the base.
struct StandingCase {
  const char* what;
  std::string entries;  // the results list's entries
  // Keyed by package base, not by package name. The split base's three entries give one value,
  // that of b-two: b-one comes first but holds its LastModified as a string, and b-three comes too
  // late.
  std::map<std::string, BaseStanding> expected;
  PackageBases bases;  // the names are kept whatever the standing fields hold
};

// A null in the JSON becomes nullopt, yet a missing OutOfDate, as in f, gives no standing at all.
// The number in g is 2^64 - 1, which does not fit a signed 64-bit integer, and is refused like a
// wrong type.
const StandingCase STANDING_CASES[] = {
    {"maintained, not flagged",
     R"({"Name":"a","PackageBase":"a","LastModified":1700000000,"Maintainer":"alice","OutOfDate":null})",
     {{"a", {1700000000, "alice", std::nullopt}}},
     {{"a", "a"}}},
    {"orphaned and flagged",
     R"({"Name":"a","PackageBase":"a","LastModified":5,"Maintainer":null,"OutOfDate":1690000000})",
     {{"a", {5, std::nullopt, 1690000000}}},
     {{"a", "a"}}},
    {"a hostile maintainer is kept as it stands (shown escaped)",
     R"({"Name":"a","PackageBase":"a","LastModified":5,"Maintainer":"\u001b[2Jmallory","OutOfDate":null})",
     {{"a", {5, "\x1b[2Jmallory", std::nullopt}}},
     {{"a", "a"}}},
    {"a split base: the first entry of the right shape",
     R"({"Name":"b-one","PackageBase":"b","LastModified":"7","Maintainer":"x","OutOfDate":null},)"
     R"({"Name":"b-two","PackageBase":"b","LastModified":7,"Maintainer":"x","OutOfDate":null},)"
     R"({"Name":"b-three","PackageBase":"b","LastModified":8,"Maintainer":"y","OutOfDate":null})",
     {{"b", {7, "x", std::nullopt}}},
     {{"b-one", "b"}, {"b-two", "b"}, {"b-three", "b"}}},
    {"fields of the wrong type or missing: no standing",
     R"({"Name":"c","PackageBase":"c","LastModified":1.5,"Maintainer":"x","OutOfDate":null},)"
     R"({"Name":"d","PackageBase":"d","LastModified":1,"Maintainer":7,"OutOfDate":null},)"
     R"({"Name":"e","PackageBase":"e","LastModified":1,"Maintainer":"x","OutOfDate":"soon"},)"
     R"({"Name":"f","PackageBase":"f","LastModified":1,"Maintainer":"x"},)"
     R"({"Name":"g","PackageBase":"g","LastModified":18446744073709551615,)"
     R"("Maintainer":"x","OutOfDate":null})",
     {},
     {{"c", "c"}, {"d", "d"}, {"e", "e"}, {"f", "f"}, {"g", "g"}}},
};

TEST(IndexAnswer, StandingTable) {
  for (const StandingCase& c : STANDING_CASES) {
    SCOPED_TRACE(c.what);
    // The case holds bare entries joined by commas, so the envelope is put around them here.
    const auto answer = read_info_answer(R"({"type":"multiinfo","results":[)" + c.entries + "]}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->standing, c.expected);
    EXPECT_EQ(answer->bases, c.bases);
  }
}

// Each request holds at most 150 names and a query of at most 4,000 bytes.
TEST(IndexAnswer, InfoRequestsKeepToTheirLimits) {
  Strings many;
  for (int i = 0; i < 400; ++i) many.push_back("p" + std::to_string(i));
  // 400 names fill two requests of 150 and leave 100 for the third; the first and last names show
  // that the split keeps their order.
  const auto requests = info_requests(many);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].size(), 150u);
  EXPECT_EQ(requests[1].size(), 150u);
  EXPECT_EQ(requests[2].size(), 100u);
  EXPECT_EQ(requests[0].front(), "p0");
  EXPECT_EQ(requests[2].back(), "p399");

  // Long names: the query's bytes decide, "+" counting as its three
  // percent-encoded bytes.
  const std::string long_name = std::string(1000, 'x') + "+";  // 1,003 bytes encoded
  const Strings longs(6, long_name);
  const auto by_bytes = info_requests(longs);
  ASSERT_EQ(by_bytes.size(), 2u);
  EXPECT_EQ(by_bytes[0].size(), 3u);  // "rpc/v5/info?" + 3 args: 3,048 bytes; a fourth: 4,058
  EXPECT_EQ(by_bytes[1].size(), 3u);
  for (const auto& request : by_bytes) {
    // Adds up the query as it would be sent: the path, then 1,003 bytes for each encoded name with
    // 6 bytes of argument around the first and 7 around each later one, which also needs a
    // separator.
    size_t query = std::string_view("rpc/v5/info?").size();
    for (size_t i = 0; i < request.size(); ++i) query += (i == 0 ? 6 : 7) + 1003;
    EXPECT_LE(query, INFO_QUERY_LIMIT);
  }
  // A name no request can hold is left out; the others are still asked.
  const auto too_long = info_requests(Strings{std::string(5000, 'y'), "z"});
  // The name left out must not leave an empty request behind, and no names at all give no request.
  EXPECT_EQ(too_long, (std::vector<Strings>{{"z"}}));
  EXPECT_EQ(info_requests(Strings{}), std::vector<Strings>{});
}

// libx-a and libx-b share the base libx, which is listed once, at its first place; the entry whose
// base is -x is dropped. An empty list is a search that found nothing, no value a body that is not
// a search answer.
TEST(IndexAnswer, SearchAnswersGiveEachPackageBaseOnceInOrder) {
  EXPECT_EQ(read_search_answer(
                R"({"resultcount":3,"type":"search","version":5,"results":[)"
                R"({"Name":"libx-git","PackageBase":"libx-git"},{"Name":"libx-a","PackageBase":"libx"},)"
                R"({"Name":"libx-b","PackageBase":"libx"},{"Name":"bad","PackageBase":"-x"}]})"),
            (Strings{"libx-git", "libx"}));
  EXPECT_EQ(read_search_answer(R"({"type":"search","results":[]})"), Strings{});
  EXPECT_EQ(read_search_answer(R"({"type":"multiinfo","results":[]})"), std::nullopt);
  EXPECT_EQ(read_search_answer("null"), std::nullopt);
}

}  // namespace
}  // namespace zek
