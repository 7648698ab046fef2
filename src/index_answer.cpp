#include "index_answer.h"

#include <nlohmann/json.hpp>
#include <set>

#include "cache.h"

namespace zek {

namespace {

using Json = nlohmann::json;

// The index's answers are shallow; a deeper one is no answer, and is not
// built up in memory first.
constexpr int ANSWER_DEPTH_LIMIT = 16;
struct TooDeep {};

// The results list of an answer of `type`; nothing for any other text.
std::optional<Json> results_of(std::string_view body, std::string_view type) {
  Json answer;
  try {
    answer = Json::parse(
        body,
        [](int depth, Json::parse_event_t, Json&) {
          if (depth > ANSWER_DEPTH_LIMIT) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  const auto found_type = answer.find("type");
  const auto results = answer.find("results");
  if (found_type == answer.end() || !found_type->is_string() || *found_type != type) return std::nullopt;
  if (results == answer.end() || !results->is_array()) return std::nullopt;
  return std::move(*results);
}

// A result's text field, when it is a valid package name.
std::optional<std::string> name_field(const Json& result, const char* field) {
  if (!result.is_object()) return std::nullopt;
  const auto value = result.find(field);
  if (value == result.end() || !value->is_string()) return std::nullopt;
  std::string text = value->get<std::string>();
  if (!check_package_name(text).ok()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<PackageBases> read_info_answer(std::string_view body) {
  auto results = results_of(body, "multiinfo");
  if (!results) return std::nullopt;
  PackageBases bases;
  for (const Json& result : *results) {
    auto name = name_field(result, "Name");
    auto base = name_field(result, "PackageBase");
    if (name && base) bases.emplace(std::move(*name), std::move(*base));
  }
  return bases;
}

std::optional<std::vector<std::string>> read_search_answer(std::string_view body) {
  auto results = results_of(body, "search");
  if (!results) return std::nullopt;
  std::vector<std::string> bases;
  std::set<std::string> seen;
  for (const Json& result : *results) {
    if (auto base = name_field(result, "PackageBase"); base && seen.insert(*base).second) {
      bases.push_back(std::move(*base));
    }
  }
  return bases;
}

}  // namespace zek
