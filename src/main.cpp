// Entry point: start-up checks, dispatch on the operation flag, help text,
// and the one place where a run's result becomes its report and exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "aur_client.h"
#include "box.h"
#include "cache.h"
#include "clone_state.h"
#include "files.h"
#include "git.h"
#include "index.h"
#include "interrupts.h"
#include "operations.h"
#include "real_transport.h"
#include "report.h"
#include "settings.h"
#include "text.h"
#include "tools.h"

namespace zek {

namespace {

using Operation = Result<> (*)(Names, const Cache&);
using AurOperation = Result<> (*)(Names, const Cache&, const Settings&, Aur&, Tools&);

enum class Targets : std::uint8_t { none, optional, required };

// The one place that knows the operations: how each is spelled, what the
// help text says of it, and what the entry point prepares before handing it
// the names and the cache.
struct Command {
  std::string_view spellings[3];
  Targets targets = Targets::none;
  std::string_view help;
  Operation operation = nullptr;         // works on this machine alone
  AurOperation aur_operation = nullptr;  // reaches the AUR: gets the run's settings and Aur
  bool locks_cache = false;              // changes the cache: one such run at a time
  std::uint8_t settings = NO_SETTINGS;   // the settings it reads (settings.h)
};

constexpr Command COMMANDS[] = {
    {.spellings = {"-I", "--install"},
     .targets = Targets::required,
     .help = "Install package(s)",
     .aur_operation = install,
     .locks_cache = true,
     .settings = NETWORK_SETTINGS | BUILD_SETTINGS},
    {.spellings = {"-S", "--search"},
     .targets = Targets::required,
     .help = "Check for the existance of package(s)",
     .aur_operation = search,
     .settings = NETWORK_SETTINGS},
    {.spellings = {"-U", "--update"},
     .targets = Targets::optional,
     .help = "Check for updates for package(s) (no args checks all tracked packages)",
     .aur_operation = update,
     .locks_cache = true,
     .settings = NETWORK_SETTINGS | BUILD_SETTINGS | UPDATE_SETTINGS},
    {.spellings = {"-R", "--remove"},
     .targets = Targets::required,
     .help = "Uninstall package(s)",
     .operation = remove,
     .locks_cache = true},
    {.spellings = {"-Q", "--query"},
     .targets = Targets::optional,
     .help = "See which packages are tracked by ZEK",
     .operation = query},
    {.spellings = {"-C", "--clear-cache"},
     .targets = Targets::optional,
     .help = "Clear package cache (no args clears all; not advised unless you know what you're doing)",
     .operation = clear_cache,
     .locks_cache = true},
    {.spellings = {"-H", "-h", "--help"}, .help = "Print help menu"},
};

const Command* find_command(std::string_view flag) {
  for (const Command& command : COMMANDS) {
    for (const std::string_view spelling : command.spellings) {
      if (!spelling.empty() && spelling == flag) return &command;
    }
  }
  return nullptr;
}

std::string help_text() {
  std::string text =
      "ZEK (Zero Effort Keeper) is a simple AUR helper that keeps what it builds in one place\n\n"
      "Usage: zek <operation> [...]\nOperations:\n";
  for (const Command& command : COMMANDS) {
    text.append("\n\tzek {");
    for (size_t i = 0; i < std::size(command.spellings) && !command.spellings[i].empty(); ++i) {
      text.append(i > 0 ? ", " : "").append(command.spellings[i]);
    }
    text.append("}");
    if (command.targets == Targets::required) text.append(" <package(s)>:");
    if (command.targets == Targets::optional) text.append(" [package(s)]:");
    text.append("\n\t\t").append(command.help).append("\n");
  }
  return text;
}

Result<> main(std::span<char* const> argv) {
  if (getuid() == 0) return AppError("Running ZEK as root is prohibited.");

  std::vector<std::string> args;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (!is_utf8(argv[i])) {
      return AppError("Argument " + std::to_string(i) + " is not valid UTF-8 text");
    }
    args.emplace_back(argv[i]);
  }
  if (args.size() < 2) return AppError("No arguments passed. Use the \"-h\" flag for help.");

  // The environment is read here, once, and the settings the operation
  // reads with it: a bad value ends the run before anything is done.
  const Environment environment = Environment::of_process();
  const Command* command = find_command(args[1]);
  const std::uint8_t groups = command != nullptr ? command->settings : std::uint8_t{NO_SETTINGS};
  Settings settings;
  if (auto read = read_settings(environment, groups, settings); !read) return read;
  Cache cache(read_home(environment) + "/.cache/zek");
  if (auto made = create_dir_all(cache.dir()); !made) {
    fatal_stop("Failed to initialize cache directory (~/.cache/zek)", made.error());
  }

  if (command == nullptr) return AppError("Invalid usage. Use the \"-h\" flag for help.");
  if (command->operation == nullptr && command->aur_operation == nullptr) {
    print_out(help_text());
    return {};
  }
  // Held for the whole operation; the kernel drops it if the run dies.
  if (command->locks_cache) {
    if (auto locked = cache.lock(); !locked) return locked;
    cache.remove_leftovers();
    remove_record_leftovers(cache);
  }
  const Names names = std::span(args).subspan(2);
  if (command->targets == Targets::required && names.empty()) return AppError("No targets supplied.");
  if (auto checked = check_package_names(names); !checked) return checked;

  if (command->operation != nullptr) return command->operation(names, cache);

  // An interrupt removes the run's folders before the run ends by it.
  const InterruptGuard interrupts;
  colour_standard_error(settings.colour && isatty(STDERR_FILENO) == 1);
  const GitLibrary git(settings.timeouts, settings.cert_file, settings.cert_dir);
  const CurlLibrary curl;
  const TempFolders temp_folders = command->locks_cache ? TempFolders::in_cache : TempFolders::private_tmp;
  RealTransport transport(
      git.settings(), [&] { return make_run_temp_dir(cache, temp_folders); }, interrupts.stop_token());
  AurClient aur(cache, transport,
                {.temp_folders = temp_folders,
                 .mirror = settings.mirror,
                 .follow_upstream = settings.devel,
                 .check_recipes = settings.scan != ScanMode::off},
                interrupts.stop_token());
  SystemTools tools(settings.pager, settings.less_set, settings.sandbox);
  if ((command->settings & BUILD_SETTINGS) != 0) {
    if (auto boxed = tools.require_box(); !boxed) return boxed;
  }
  return command->aur_operation(names, cache, settings, aur, tools);
}

// A closed standard stream would be taken by the next file or socket that
// is opened, and messages or answers would go to it. Each closed one is put
// on /dev/null in the direction that cannot be used, so that reading or
// writing it still fails with EBADF, as on a closed stream.
void hold_closed_standard_streams() {
  constexpr int unusable_direction[] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", unusable_direction[fd]);
    if (opened < 0) _exit(101);  // nothing can be reported safely
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

}  // namespace zek

int main(int argc, char** argv) {
  // Inside a build's box, sudo, doas and su are zek: they only pass their
  // arguments on.
  if (argc > 0 && zek::started_as_standin(argv[0])) return zek::run_standin(argc, argv);
  zek::hold_closed_standard_streams();
  // Output into a pipe whose reader has gone must fail as a write error,
  // not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  try {
    auto result = zek::main(std::span<char* const>(argv, static_cast<size_t>(argc)));
    if (!result && !zek::signal_caught()) zek::write_exit_report(result.error());
    if (!result) status = 1;
  } catch (const zek::FatalStop& stop) {
    status = zek::write_fatal_report(stop);
  } catch (const std::bad_alloc&) {
    status = zek::write_fatal_report(zek::FatalStop{"memory allocation failed"});
  } catch (const zek::WorkStopped&) {
    status = 1;  // only an interrupt stops work early, and it ends the run below
  }
  // A run that an interrupt stopped ends by that signal, whatever it met
  // on its way out.
  zek::end_by_caught_signal();
  return status;
}
