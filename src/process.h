// Child processes: the one place that starts them. Programs are started
// from an argument vector, never through a shell; a bare name is looked up
// on PATH by zek itself before the child starts (never by the child, from
// its own working folder), and started by the full path found. Children get
// SIGPIPE back at its default disposition (zek ignores it) and the signal
// mask zek had before any InterruptGuard, so they behave as they would from
// a shell, and Ctrl-C reaches them.
//
// "Could not start" is an IoError; "ran and failed" is a ChildStatus.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "files.h"

namespace zek {

struct ChildStatus {
  int exit_code = 0;  // meaningful when signal is 0
  int signal = 0;     // the signal that ended the child, or 0
  bool succeeded() const { return signal == 0 && exit_code == 0; }
};

struct ChildOutput {
  ChildStatus status;
  std::string out;
  std::string err;
};

struct ChildCommand {
  /// A bare name (looked up on PATH with find_executable) or a path; a
  /// relative result is taken from zek's working folder, not the child's.
  std::string program;
  /// The argument vector, argument zero first.
  std::vector<std::string> argv;
  /// Working folder of the child; empty: zek's own.
  std::string working_dir;
};

/// Runs a child on zek's own standard streams (the terminal), with zek's
/// environment and the NAME=VALUE entries of `environment` added, and waits.
Result<ChildStatus> run_interactive(const ChildCommand& command,
                                    const std::vector<std::string>& environment = {});
/// Runs a child on the terminal like run_interactive, with `child_end`
/// handed to it as descriptor `child_fd` (zek's copy closed once it
/// started); until it ends, `serve` is called whenever `served` (the other
/// end of that channel) can be read, with the child's process id.
Result<ChildStatus> run_serving(const ChildCommand& command, Fd child_end, int child_fd, int served,
                                const std::function<void(pid_t)>& serve);
/// Runs a child with `input` on its standard input (a pipe, closed once it
/// is written or the child stops reading), zek's standard output and error,
/// and zek's environment with the NAME=VALUE entries of `environment` added;
/// and waits.
Result<ChildStatus> run_with_input(const ChildCommand& command, std::string_view input,
                                   const std::vector<std::string>& environment);
/// Runs a child with standard input at end of file and both output streams
/// captured, with zek's environment and the NAME=VALUE entries of
/// `environment` added, and waits.
Result<ChildOutput> run_captured(const ChildCommand& command,
                                 const std::vector<std::string>& environment = {});

/// The first regular file called `name` (links followed) that this user may
/// execute, along PATH; none when PATH is unset. Empty PATH entries are
/// skipped.
std::optional<std::string> find_executable(std::string_view name);
/// The program a setting names: a bare name along PATH (find_executable),
/// else the path as given when it is a file this user may execute.
std::optional<std::string> find_program(std::string_view program);
/// Why find_program took nothing for `program`: a path "not found", "a
/// folder" or "not executable"; a bare name "not found on PATH", or what the
/// first entry of PATH that holds it has there ("a folder (PATH/NAME)").
std::string program_fault(std::string_view program);

}  // namespace zek
