// Entry point: start-up checks, dispatch on the operation flag, help text,
// and the one place where a run's result becomes its report and exit status.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <source_location>
#include <span>
#include <string>

#include "error.h"
#include "files.h"
#include "operations.h"
#include "text.h"

namespace zek {

namespace {

using Operation = Result<> (*)(Args, std::string);

struct Command {
  std::string_view spellings[3];
  Operation operation;  // null: print the help text
};

constexpr Command COMMANDS[] = {
    {{"-I", "--install"}, install},    {{"-S", "--search"}, search}, {{"-U", "--update"}, update},
    {{"-R", "--remove"}, remove},      {{"-Q", "--query"}, query},   {{"-C", "--clear-cache"}, clear_cache},
    {{"-H", "-h", "--help"}, nullptr},
};

const Command* find_command(std::string_view flag) {
  for (const Command& command : COMMANDS) {
    for (const std::string_view spelling : command.spellings) {
      if (!spelling.empty() && spelling == flag) return &command;
    }
  }
  return nullptr;
}

void print_help() {
  print_out("ZEK (Zero Effort Keeper) is a simple AUR helper that keeps what it builds in one place\n");
  print_out("\n");
  print_out("Usage: zek <operation> [...]\n");
  print_out("Operations:\n");
  print_out("\n");
  print_out("\tzek {-I, --install} <package(s)>:\n");
  print_out("\t\tInstall package(s)\n\n");
  print_out("\tzek {-S, --search} <package(s)>:\n");
  print_out("\t\tCheck for the existance of package(s)\n\n");
  print_out("\tzek {-U, --update} [package(s)]:\n");
  print_out("\t\tCheck for updates for package(s) (no args checks all tracked packages)\n\n");
  print_out("\tzek {-R, --remove} <package(s)>:\n");
  print_out("\t\tUninstall package(s)\n\n");
  print_out("\tzek {-Q, --query} [package(s)]:\n");
  print_out("\t\tSee which packages are tracked by ZEK\n\n");
  print_out("\tzek {-C, --clear-cache} [package(s)]:\n");
  print_out(
      "\t\tClear package cache (no args clears all; not advised unless you know what you're "
      "doing)\n\n");
  print_out("\tzek {-H, -h, --help}\n");
  print_out("\t\tPrint help menu\n");
}

std::string read_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) fatal_stop("Failed to define user's home directory.: NotPresent");
  if (!is_utf8(home)) {
    fatal_stop("Failed to define user's home directory.: NotUnicode(" + quoted_bytes(home) + ")");
  }
  return home;
}

Result<> main(std::span<char* const> argv) {
  if (getuid() == 0) return AppError("Running ZEK as root is prohibited.");

  Args args;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (!is_utf8(argv[i])) {
      return AppError("Argument " + std::to_string(i) + " is not valid UTF-8 text");
    }
    args.emplace_back(argv[i]);
  }
  if (args.size() < 2) return AppError("No arguments passed. Use the \"-h\" flag for help.");

  std::string cache_dir = read_home() + "/.cache/zek";
  if (auto made = create_dir_all(cache_dir); !made) {
    fatal_stop("Failed to initialize cache directory (~/.cache/zek)", made.error());
  }

  const Command* command = find_command(args[1]);
  if (command == nullptr) return AppError("Invalid usage. Use the \"-h\" flag for help.");
  if (command->operation == nullptr) {
    print_help();
    return {};
  }
  return command->operation(std::move(args), std::move(cache_dir));
}

}  // namespace

}  // namespace zek

int main(int argc, char** argv) {
  // Output into a pipe whose reader has gone must fail as a write error,
  // not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    auto result = zek::main(std::span<char* const>(argv, static_cast<size_t>(argc)));
    if (!result) {
      zek::write_exit_report(result.error());
      return 1;
    }
    return 0;
  } catch (const zek::FatalStop& stop) {
    const auto here = std::source_location::current();
    zek::write_fatal_report(stop,
                            "src/main:" + std::to_string(here.line()) + ":" + std::to_string(here.column()));
    return 101;
  }
}
