/*
 * Finds where the real command starts inside the arguments of a program that runs another one.
 * `unwrap` looks the program up in a constant table and walks its arguments from the left,
 * stepping over options, their values and fixed operands until the command's first word, or until
 * an option that carries shell code. `find_exec` does the same job for find without the table,
 * since there the command sits between two markers. Both return positions in the caller's own
 * vector, which hold only while it is unchanged.
 */
#include "scan/wrappers.h"

#include <algorithm>
#include <array>

namespace zek::scan {

namespace {

// An option that takes a value but is missing from `valued` makes its value pass for the command:
// without -u in the sudo row, `sudo -u root make` would seem to run root. Short and long spellings
// need an entry each, as they are compared whole.
struct Wrapper {
  std::string_view name;
  std::string_view valued;       // options that take the next word, space-separated
  size_t fixed = 0;              // operands before the command
  std::string_view code_option;  // an option whose value is shell code
};

// What runs the command of its words. A wrapper missing here hides what
// it runs: one row each.
constexpr std::array WRAPPERS = {
    Wrapper{"sudo", "-u -g -C -D -h -p -r -t -U -R -T", 0, ""},
    Wrapper{"doas", "-u -C", 0, ""},
    Wrapper{"run0", "-u --user -g --group -D --chdir", 0, ""},
    Wrapper{"pkexec", "--user -u", 0, ""},
    Wrapper{"env", "-u --unset -C --chdir", 0, "-S"},
    Wrapper{"nohup", "", 0, ""},
    Wrapper{"setsid", "", 0, ""},
    Wrapper{"time", "-f -o", 0, ""},
    Wrapper{"command", "", 0, ""},
    Wrapper{"builtin", "", 0, ""},
    Wrapper{"exec", "-a", 0, ""},
    Wrapper{"nice", "-n --adjustment", 0, ""},
    Wrapper{"ionice", "-c -n -t --class --classdata", 0, ""},
    Wrapper{"chrt", "", 1, ""},
    Wrapper{"taskset", "", 1, ""},
    Wrapper{"timeout", "-s -k --signal --kill-after", 1, ""},
    Wrapper{"flock", "-w -E --timeout --conflict-exit-code", 1, "-c"},
    Wrapper{"stdbuf", "-i -o -e", 0, ""},
    Wrapper{"unshare", "--map-user --map-group -S -G --setuid --setgid --wd -R --root", 0, ""},
    Wrapper{"fakeroot", "-l -s -i -b --lib --faked", 0, ""},
    Wrapper{"xargs",
            "-I -i -n -P -d -a -E -L -s --max-args --max-procs --delimiter --arg-file --replace --max-lines",
            0, ""},
    Wrapper{"torsocks", "-u -p -a -P", 0, ""},
    Wrapper{"proxychains", "-f", 0, ""},
    Wrapper{"proxychains4", "-f", 0, ""},
    Wrapper{"systemd-run",
            "-p --property -u --unit -E --setenv -M --machine --description --slice -H --host --uid --gid "
            "--nice -G --working-directory --on-calendar --on-active --on-boot --on-startup --on-unit-active "
            "--on-unit-inactive --timer-property -S --path-property --socket-property",
            0, ""},
    Wrapper{"coproc", "", 0, ""},
    Wrapper{"chroot", "--userspec --groups", 1, ""},
    Wrapper{"nsenter", "-t --target -S --setuid -G --setgid --wd -w", 0, ""},
    Wrapper{"watch", "-n --interval -d -g", 0, ""},
    Wrapper{"strace", "-e -o -p -s -u", 0, ""},
    Wrapper{"ltrace", "-e -o -p -s -u", 0, ""},
    Wrapper{"valgrind", "", 0, ""},
    Wrapper{"busybox", "", 0, ""},
    Wrapper{"catchsegv", "", 0, ""},
    Wrapper{"schroot", "-c -u -d", 0, ""},
    Wrapper{"firejail", "", 0, ""},
    Wrapper{"bwrap",
            "--bind --ro-bind --dev-bind --tmpfs --proc --dev --chdir --setenv --unsetenv --symlink --dir "
            "--file --bind-data --ro-bind-data --uid --gid --hostname --args --seccomp --perms --chmod "
            "--remount-ro --dev-bind-try --bind-try --ro-bind-try --lock-file --sync-fd --info-fd "
            "--json-status-fd --block-fd --userns-block-fd --exec-label --file-label --overlay-src "
            "--tmp-overlay --ro-overlay --overlay --cap-add --cap-drop --size",
            0, ""},
};

// Compares whole entries, so -u is not found inside --user, as a plain substring search would have
// it.
bool listed(std::string_view list, std::string_view word) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// For `timeout -k 5 10 make`, -k is listed with a value and moves i to 2, the 10 uses up the one
// fixed operand, and make ends the walk with command_at 3.
std::optional<Unwrapped> unwrap(std::string_view name, const std::vector<std::optional<std::string>>& args) {
  const auto row =
      std::find_if(WRAPPERS.begin(), WRAPPERS.end(), [&](const Wrapper& w) { return w.name == name; });
  if (row == WRAPPERS.end()) return std::nullopt;
  Unwrapped unwrapped;
  unwrapped.input_as_arguments = name == "xargs";
  size_t i = 0;
  size_t fixed = row->fixed;
  while (i < args.size()) {
    const std::optional<std::string>& arg = args[i];
    // A word not known before the run can't be sorted into option or operand, so the walk ends and
    // command_at points at it. The unknown value of a listed option is stepped over without being
    // read.
    if (!arg.has_value()) break;
    if (*arg == "--") {
      ++i;
      break;
    }
    // Has to come before the general option check, which would step over the option alone and take
    // its code for a program's name. In `flock /lock -c "make"`, /lock is the fixed operand and
    // make becomes `code`; command_at keeps its 0 and means nothing then.
    if (!row->code_option.empty() && *arg == row->code_option) {
      if (i + 1 < args.size() && args[i + 1].has_value()) unwrapped.code = args[i + 1];
      return unwrapped.code ? std::optional(unwrapped) : std::nullopt;
    }
    // Assignments come before env's command: `env CC=gcc make` gives command_at 1. Words with a
    // leading dash are left to the option check, so that --chdir=/tmp is not taken for one.
    if (name == "env" && arg->find('=') != std::string::npos && !arg->starts_with("-")) {
      ++i;
      continue;
    }
    // taskset -p works on a process: no command.
    if (name == "taskset" && *arg == "-p") return std::nullopt;
    // A lone dash is no option and counts as an operand or the command. A value joined with = is
    // part of the same word, so --signal=KILL moves i by one and --signal KILL by two; -n5 is not
    // in the list as written and also moves it by one.
    if (arg->starts_with("-") && arg->size() > 1) {
      const std::string option = arg->substr(0, arg->find('='));
      i += (listed(row->valued, option) && arg->find('=') == std::string::npos) ? 2 : 1;
      continue;
    }
    if (fixed > 0) {
      --fixed;
      ++i;
      continue;
    }
    break;
  }
  // No command is left, as with `sudo -v`. The step of two can also carry i past the end when a
  // valued option is the last word.
  if (i >= args.size()) return std::nullopt;
  unwrapped.command_at = i;
  return unwrapped;
}

// The span is half open and leaves out the closing mark: for the arguments `. -exec rm {} ;` it is
// 2 to 4. Only the first command is returned, and one with no closing mark runs to the end of the
// arguments.
std::optional<std::pair<size_t, size_t>> find_exec(const std::vector<std::optional<std::string>>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // An empty optional is unequal to any string, so unknown words are passed over here and don't
    // end the span below.
    if (args[i] != "-exec" && args[i] != "-execdir" && args[i] != "-ok" && args[i] != "-okdir") continue;
    size_t end = i + 1;
    while (end < args.size() && args[end] != ";" && args[end] != "+" && args[end] != "\\;") ++end;
    // An -exec with nothing before its closing mark is skipped, and the search goes on to the next
    // one.
    if (end > i + 1) return std::pair(i + 1, end);
  }
  return std::nullopt;
}

}  // namespace zek::scan
