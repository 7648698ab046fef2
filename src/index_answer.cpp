/*
 * Turns the text of the index's info and search answers into checked values, and splits a list of
 * names into batches for info requests. Both readers go through one envelope check, which hands
 * over the results array only when the answer has the expected type; anything else makes the whole
 * answer nothing. Past that point a bad entry costs only itself or the part of it that is
 * malformed, so one odd package does not hide the others. No state is kept between calls.
 */
#include "index_answer.h"

#include <limits>
#include <set>

#include "cache.h"
#include "json.h"

namespace zek {

namespace {

using Json = nlohmann::json;

// The index's answers are shallow; a deeper one is no answer.
constexpr int ANSWER_DEPTH_LIMIT = 16;

// The results list of an answer of `type`; nothing for any other text.
std::optional<Json> results_of(std::string_view body, std::string_view type) {
  std::optional<Json> answer = read_json(body, ANSWER_DEPTH_LIMIT);
  if (!answer.has_value() || !answer->is_object()) return std::nullopt;
  const auto found_type = answer->find("type");
  const auto results = answer->find("results");
  if (found_type == answer->end() || !found_type->is_string() || *found_type != type) return std::nullopt;
  if (results == answer->end() || !results->is_array()) return std::nullopt;
  // Moving is fine here: the iterator points into the local answer, which is discarded on return.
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

std::optional<std::int64_t> whole_number(const Json& value) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned
  // numbers. Without the range check 9223372036854775808, one above the signed maximum, would turn
  // negative. A number written with a fraction, such as 1.0, passes neither test and gives
  // nothing.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// What an entry says of its base, when every field is of its type.
std::optional<BaseStanding> standing_of(const Json& result) {
  const auto last_modified = result.find("LastModified");
  const auto maintainer = result.find("Maintainer");
  const auto out_of_date = result.find("OutOfDate");
  if (last_modified == result.end() || maintainer == result.end() || out_of_date == result.end())
    return std::nullopt;
  BaseStanding standing;
  const std::optional<std::int64_t> changed = whole_number(*last_modified);
  if (!changed.has_value()) return std::nullopt;
  standing.last_modified = *changed;
  // Null is accepted and leaves the field as BaseStanding starts it; any other non-text value
  // rejects the whole standing.
  if (maintainer->is_string()) {
    standing.maintainer = maintainer->get<std::string>();
  } else if (!maintainer->is_null()) {
    return std::nullopt;
  }
  if (!out_of_date->is_null()) {
    standing.out_of_date = whole_number(*out_of_date);
    if (!standing.out_of_date.has_value()) return std::nullopt;
  }
  return standing;
}

// Depends, MakeDepends and CheckDepends of an entry, each absent or a list
// of text; nothing when one is of another shape.
std::optional<std::vector<std::string>> dependencies_of(const Json& result) {
  std::vector<std::string> dependencies;
  for (const char* field : {"Depends", "MakeDepends", "CheckDepends"}) {
    const auto list = result.find(field);
    // An absent list adds nothing, so an entry with none of the three gives an empty vector, which
    // is distinct from the nothing of a malformed one.
    if (list == result.end()) continue;
    if (!list->is_array()) return std::nullopt;
    for (const Json& entry : *list) {
      if (!entry.is_string()) return std::nullopt;
      dependencies.push_back(entry.get<std::string>());
    }
  }
  return dependencies;
}

}  // namespace

std::optional<InfoAnswer> read_info_answer(std::string_view body) {
  auto results = results_of(body, "multiinfo");
  if (!results) return std::nullopt;
  InfoAnswer answer;
  for (const Json& result : *results) {
    auto name = name_field(result, "Name");
    auto base = name_field(result, "PackageBase");
    if (!name || !base) continue;
    // Entries sharing a base offer their standing in turn, and the first readable one is kept. An
    // unreadable standing does not stop the name from being mapped to its base below.
    if (std::optional<BaseStanding> standing = standing_of(result))
      answer.standing.try_emplace(*base, *standing);
    if (std::optional<std::vector<std::string>> dependencies = dependencies_of(result))
      answer.depends.try_emplace(*name, std::move(*dependencies));
    // This comes last because it moves from both strings, which the two steps above still read.
    answer.bases.emplace(std::move(*name), std::move(*base));
  }
  return answer;
}

// Fills batches greedily in the order of `names`, counting the characters PackageIndex::info will
// write. For "gtk+" then "foo", the first costs 12 + 6 + 6 = 24 ("+" becomes three characters) and
// the second adds 7 + 3, making 34. The two formats must change together.
std::vector<std::vector<std::string>> info_requests(std::span<const std::string> names) {
  constexpr std::string_view path = "rpc/v5/info?";
  constexpr std::string_view first_arg = "arg[]=";
  constexpr std::string_view next_arg = "&arg[]=";
  // Percent-encoding leaves only the unreserved characters as they are.
  const auto encoded_size = [](const std::string& name) {
    size_t size = 0;
    for (const char c : name) {
      const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~';
      size += unreserved ? 1 : 3;
    }
    return size;
  };
  std::vector<std::vector<std::string>> requests;
  size_t query = 0;
  for (const std::string& name : names) {
    const size_t size = encoded_size(name);
    // A name too long even for a request of its own is left out of every batch, so callers get no
    // answer for it.
    if (path.size() + first_arg.size() + size > INFO_QUERY_LIMIT) continue;
    if (requests.empty() || requests.back().size() == INFO_NAMES_PER_REQUEST ||
        query + next_arg.size() + size > INFO_QUERY_LIMIT) {
      requests.emplace_back();
      query = path.size() + first_arg.size() + size;
    } else {
      query += next_arg.size() + size;
    }
    requests.back().push_back(name);
  }
  return requests;
}

std::optional<std::vector<std::string>> read_search_answer(std::string_view body) {
  auto results = results_of(body, "search");
  if (!results) return std::nullopt;
  std::vector<std::string> bases;
  std::set<std::string> seen;
  for (const Json& result : *results) {
    // Several results can share a base; the set drops repeats while the vector keeps the order of
    // first appearance. The insert copies the name, leaving it intact for the move below.
    if (auto base = name_field(result, "PackageBase"); base && seen.insert(*base).second) {
      bases.push_back(std::move(*base));
    }
  }
  return bases;
}

}  // namespace zek
