#include "scan/interpreter.h"

namespace zek {

std::optional<Interpreter> interpreter_named(std::string_view) { return std::nullopt; }
ProgramTraits read_program(Interpreter, std::string_view) { return {}; }
ProgramOrigin program_origin(Interpreter, std::span<const std::string>) { return {}; }
ProgramTraits command_traits(Interpreter, std::span<const std::string>) { return {}; }

}  // namespace zek
