/*
 * Parses JSON under a depth bound: a callback throws a local type to abandon the parse midway.
 */
#include "json.h"

namespace zek {

std::optional<nlohmann::json> read_json(std::string_view text, int depth_limit) {
  struct TooDeep {};
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(
        text,
        [depth_limit](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > depth_limit) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
  // With the parser's exceptions off, a syntax error comes back as a discarded value.
  if (json.is_discarded()) return std::nullopt;
  return json;
}

}  // namespace zek
