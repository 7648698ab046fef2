#include <gtest/gtest.h>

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
  std::optional<PackageBases> expected;
};

const std::string PYTHON_FOO =
    R"({"Name":"python-foo","PackageBase":"foo","PackageBaseID":1,"Version":"1.0-1","Popularity":0.5,)"
    R"("Depends":["python"],"Provides":["foo-py"],"Keywords":[],"Maintainer":null,"OutOfDate":null})";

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

TEST(IndexAnswer, InfoAnswersTable) {
  for (const InfoCase& c : INFO_CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_info_answer(c.body), c.expected);
  }
}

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
