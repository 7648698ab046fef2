// What the AUR's package index answers (its RPC, version 5, JSON), read
// with the JSON library's type checks: an answer of the wrong shape is no
// answer, never an exception.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zek {

/// Package name -> the package base that builds it.
using PackageBases = std::map<std::string, std::string>;

/// Why the index could not be used, for the user.
struct IndexFailure {
  std::string reason;
};

/// An info answer's package bases for the names asked; entries that are not
/// of the expected shape, or whose base is not a valid package name, are
/// left out. Nothing when the body is not an info answer.
std::optional<PackageBases> read_info_answer(std::string_view body);
/// A provides search's package bases, in the answer's order and each once;
/// nothing when the body is not a search answer.
std::optional<std::vector<std::string>> read_search_answer(std::string_view body);

}  // namespace zek
