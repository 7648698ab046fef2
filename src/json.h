// JSON text from outside (the index's answers, zek's own records), read
// with the JSON library and a bound on its depth: an answer or a record is
// shallow, and a deeper text is no answer, refused before it is built up in
// memory. Never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zek {

/// The JSON value of `text`; nothing when it is not JSON or nests deeper
/// than `depth_limit` levels, as the library's parser counts them.
std::optional<nlohmann::json> read_json(std::string_view text, int depth_limit);

}  // namespace zek
