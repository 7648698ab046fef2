#include "scan/embedded.h"

namespace zek {

EmbeddedScan embedded_code(std::string_view, std::string_view) { return {}; }
std::optional<CodeKind> program_kind(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace zek
