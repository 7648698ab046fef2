// The programs that run their arguments as a command, in one table: how
// many of their leading words are their own (options, the options' values,
// fixed operands such as timeout's duration), and which of their options
// hand a text to a shell as code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zek::scan {

struct Unwrapped {
  size_t command_at = 0;            // where the command it runs starts among its arguments
  std::optional<std::string> code;  // a text it runs as shell code (flock -c, env -S, git alias)
  bool input_as_arguments = false;  // xargs: its input becomes the command's words
};

/// How the wrapper `name` runs the command in `args`; nothing when `name`
/// is no wrapper or runs no command here.
std::optional<Unwrapped> unwrap(std::string_view name, const std::vector<std::optional<std::string>>& args);

/// The command that find's -exec, -execdir, -ok or -okdir runs, as the
/// span of `args` it takes.
std::optional<std::pair<size_t, size_t>> find_exec(const std::vector<std::optional<std::string>>& args);

}  // namespace zek::scan
