// Interpreters' programs and command lines over arbitrary bytes: no crash,
// the same traits twice, a program read as an argument gives the traits
// of its text, and a program that runs its input runs code.
#include <string>
#include <vector>

#include "fuzz.h"
#include "scan/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zek;
  const std::string_view bytes = fuzz::as_text(data, size);
  // The words of a command line, split at NUL bytes.
  std::vector<std::string> arguments;
  for (size_t start = 0; start <= bytes.size() && arguments.size() < 16;) {
    const size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  for (const Interpreter interpreter :
       {Interpreter::python, Interpreter::perl, Interpreter::ruby, Interpreter::node}) {
    const ProgramTraits traits = read_program(interpreter, bytes);
    FUZZ_CHECK(read_program(interpreter, bytes) == traits);
    FUZZ_CHECK(!traits.runs_standard_input || traits.runs_code);
    const ProgramOrigin origin = program_origin(interpreter, arguments);
    const ProgramTraits whole = command_traits(interpreter, arguments);
    if (origin.from == ProgramFrom::argument) {
      const ProgramTraits text = read_program(interpreter, origin.text);
      FUZZ_CHECK(!text.network || whole.network);
      FUZZ_CHECK(!text.runs_code || whole.runs_code);
    }
    FUZZ_CHECK(origin.program_arguments.size() <= arguments.size());
  }
  return 0;
}
