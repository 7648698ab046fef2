// Everything zek takes from its environment but PATH. The entry point
// takes the variables once, at the start of the run (Environment), and
// reads from them the settings its operation uses (Settings), which it hands
// to whatever needs them. Below it, only the program lookup reads PATH, at
// each lookup (process.h), and libgit2's set-up exports the certificate
// locations it found for the children (git.h).
//
// One table in settings.cpp says, for each variable, what it accepts, what
// it means when unset, and which operations read it; a value it does not
// accept is the user's slip, not zek's fault: the run ends with the exit
// report "VARIABLE must be ACCEPTED, not VALUE", before anything is done.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "net.h"

namespace zek {

/// The variables of the settings table (and HOME) as they were at the
/// start of the run.
class Environment {
 public:
  /// The process's values, read now.
  static Environment of_process();
  /// The values given; every other variable unset.
  explicit Environment(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}

  /// The value of `name`, or nothing when it is unset.
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

/// Which settings an operation reads: those of the network (the AUR, its
/// mirror and index), of building packages, and of update alone.
enum SettingGroups : std::uint8_t {
  NO_SETTINGS = 0,
  NETWORK_SETTINGS = 1,
  BUILD_SETTINGS = 2,
  UPDATE_SETTINGS = 4,
};

/// ZEK_SCAN: the recipe check before each build.
enum class ScanMode : std::uint8_t {
  on,    // findings said; a risky one asks before the build
  warn,  // findings said, nothing asked
  off,
};

/// ZEK_SANDBOX: builds in a box (box.h).
enum class SandboxMode : std::uint8_t {
  automatic,  // boxed where bwrap can make the box, else one line and unboxed
  on,         // boxed, or the run ends
  off,
};

/// ZEK_HOOK: the user's own program, run before each build.
struct UserHook {
  std::string program;            // found as makepkg is
  std::vector<std::string> argv;  // split at spaces, the program's name first
};

/// How this run works, as its environment set it up.
struct Settings {
  NetTimeouts timeouts = {};                            // ZEK_CONNECT_TIMEOUT, ZEK_IO_TIMEOUT
  bool mirror = true;                                   // ZEK_MIRROR: fall back on the AUR's git mirror
  bool devel = false;                                   // ZEK_DEVEL: follow moving upstreams
  int min_age_days = 0;                                 // ZEK_MIN_AGE: hold back younger upgrades; 0: off
  bool review = false;                                  // ZEK_REVIEW: a look before each build
  ScanMode scan = ScanMode::on;                         // ZEK_SCAN: the recipe check
  std::optional<std::string> pager = std::nullopt;      // ZEK_PAGER, else PAGER, as given (empty: unset)
  bool less_set = false;                                // LESS is set: its options are the user's
  std::optional<UserHook> hook = std::nullopt;          // ZEK_HOOK; nothing: none
  SandboxMode sandbox = SandboxMode::automatic;         // ZEK_SANDBOX
  bool colour = true;                                   // NO_COLOR unset or empty, TERM not "dumb"
  std::optional<std::string> cert_file = std::nullopt;  // SSL_CERT_FILE, as given
  std::optional<std::string> cert_dir = std::nullopt;   // SSL_CERT_DIR, as given
};

/// Sets `settings` from the variables of `groups`, in the table's order;
/// the others keep their defaults. The first value the table does not
/// accept is an AppError naming the variable.
Result<> read_settings(const Environment& environment, std::uint8_t groups, Settings& settings);

/// HOME, for the cache folder.
/// Throws FatalStop when it is unset or not UTF-8.
std::string read_home(const Environment& environment);

}  // namespace zek
