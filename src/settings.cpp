#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "process.h"
#include "report.h"
#include "text.h"

namespace zek {

namespace {

using Value = std::optional<std::string_view>;

// `text` as a whole number from `low` to `high`: digits only, no sign.
std::optional<int> whole_number(std::string_view text, long low, long high) {
  const std::string digits(text);
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(digits.c_str(), &end, 10);
  if (digits.empty() || digits[0] < '0' || digits[0] > '9' || *end != '\0' || errno != 0 || number < low ||
      number > high)
    return std::nullopt;
  return static_cast<int>(number);
}

// A whole number of seconds from 1 to 86400, the default when unset.
bool read_seconds(Value value, int& seconds, int fallback) {
  const std::optional<int> number = value.has_value() ? whole_number(*value, 1, 86400) : fallback;
  if (!number.has_value()) return false;
  seconds = *number;
  return true;
}

struct Setting {
  std::string_view name;
  std::uint8_t group;
  std::string_view accepted;  // what the error for a bad value says it must be
  // Sets the field from the value (unset: its default); false when the
  // value is not accepted.
  bool (*read)(Value value, Settings& settings);
  // The error's message for a value `read` refused, where "must be
  // ACCEPTED" does not say what is wrong with it; nothing: that form.
  std::optional<std::string> (*fault)(std::string_view value) = nullptr;
};

bool read_connect_timeout(Value value, Settings& settings) {
  return read_seconds(value, settings.timeouts.connect_seconds, NetTimeouts{}.connect_seconds);
}
bool read_io_timeout(Value value, Settings& settings) {
  return read_seconds(value, settings.timeouts.io_seconds, NetTimeouts{}.io_seconds);
}
bool read_cert_file(Value value, Settings& settings) {
  settings.cert_file = value;
  return true;
}
bool read_cert_dir(Value value, Settings& settings) {
  settings.cert_dir = value;
  return true;
}
// "on" or "off"; unset or empty: `fallback`.
bool read_switch(Value value, bool& on, bool fallback) {
  if (value.has_value() && !value->empty() && *value != "off" && *value != "on") return false;
  on = !value.has_value() || value->empty() ? fallback : *value == "on";
  return true;
}
bool read_mirror(Value value, Settings& settings) { return read_switch(value, settings.mirror, true); }
bool read_devel(Value value, Settings& settings) { return read_switch(value, settings.devel, false); }

// A whole number of days from 1 to 365; unset or empty: off.
bool read_min_age(Value value, Settings& settings) {
  const std::optional<int> days =
      !value.has_value() || value->empty() ? std::optional<int>(0) : whole_number(*value, 1, 365);
  if (!days.has_value()) return false;
  settings.min_age_days = *days;
  return true;
}

// A setting of a few words, each its mode; unset or empty is `unset`'s.
template <class Mode>
bool read_word(Value value, Mode& mode, std::string_view unset,
               std::initializer_list<std::pair<std::string_view, std::type_identity_t<Mode>>> words) {
  const std::string_view word = value.has_value() && !value->empty() ? *value : unset;
  for (const auto& [name, its_mode] : words) {
    if (name == word) {
      mode = its_mode;
      return true;
    }
  }
  return false;
}
bool read_review(Value value, Settings& settings) { return read_switch(value, settings.review, false); }
// On unless "warn" or "off".
bool read_scan(Value value, Settings& settings) {
  return read_word(value, settings.scan, "on",
                   {{"on", ScanMode::on}, {"warn", ScanMode::warn}, {"off", ScanMode::off}});
}
// The first of ZEK_PAGER and PAGER that is set and not empty.
bool read_pager(Value value, Settings& settings) {
  if (!settings.pager.has_value() && value.has_value() && !value->empty())
    settings.pager = std::string(*value);
  return true;
}
bool read_less(Value value, Settings& settings) {
  settings.less_set = value.has_value();
  return true;
}

// "auto" or unset or empty: boxed where a box can be made.
bool read_sandbox(Value value, Settings& settings) {
  return read_word(value, settings.sandbox, "auto",
                   {{"auto", SandboxMode::automatic}, {"on", SandboxMode::on}, {"off", SandboxMode::off}});
}

// A program and its arguments, split at spaces (no shell); its program
// found now, on PATH as makepkg is, or at the path given. Unset or empty:
// none.
bool read_hook(Value value, Settings& settings) {
  if (!value.has_value() || value->empty()) return true;
  std::vector<std::string> argv = split_at_spaces(*value);
  if (argv.empty()) return false;
  std::optional<std::string> found = find_program(argv.front());
  if (!found.has_value()) return false;
  settings.hook = UserHook{std::move(*found), std::move(argv)};
  return true;
}
// What keeps the hook's program from running: not found, a folder, not
// executable.
std::optional<std::string> hook_fault(std::string_view value) {
  const std::vector<std::string> argv = split_at_spaces(value);
  if (argv.empty()) return std::nullopt;
  return "ZEK_HOOK's program " + quoted_bytes(argv.front()) + " is " + program_fault(argv.front());
}

// Colour on a terminal unless NO_COLOR is set and not empty, or TERM is
// "dumb".
bool read_no_color(Value value, Settings& settings) {
  settings.colour = settings.colour && (!value.has_value() || value->empty());
  return true;
}
bool read_term(Value value, Settings& settings) {
  settings.colour = settings.colour && value != "dumb";
  return true;
}

constexpr std::string_view SECONDS = "a whole number of seconds from 1 to 86400";
constexpr std::string_view SWITCH = "\"on\", \"off\" or empty";
constexpr std::string_view PROGRAM = "a program found on PATH (or its path) and its arguments, or empty";

// The order is the order of the checks: the first bad value ends the run.
// clang-format off
constexpr Setting SETTINGS[] = {
    // name                 read by            must be                     reader
    {"ZEK_CONNECT_TIMEOUT", NETWORK_SETTINGS, SECONDS,                     read_connect_timeout},
    {"ZEK_IO_TIMEOUT",      NETWORK_SETTINGS, SECONDS,                     read_io_timeout},
    {"SSL_CERT_FILE",       NETWORK_SETTINGS, "",                          read_cert_file},
    {"SSL_CERT_DIR",        NETWORK_SETTINGS, "",                          read_cert_dir},
    {"ZEK_MIRROR",          NETWORK_SETTINGS, SWITCH,                      read_mirror},
    {"NO_COLOR",            NETWORK_SETTINGS, "",                          read_no_color},
    {"TERM",                NETWORK_SETTINGS, "",                          read_term},
    {"ZEK_DEVEL",           BUILD_SETTINGS,   SWITCH,                      read_devel},
    {"ZEK_REVIEW",          BUILD_SETTINGS,   SWITCH,                      read_review},
    {"ZEK_SCAN",            BUILD_SETTINGS,   "\"on\", \"warn\", \"off\" or empty", read_scan},
    {"ZEK_PAGER",           BUILD_SETTINGS,   "",                          read_pager},
    {"PAGER",               BUILD_SETTINGS,   "",                          read_pager},
    {"LESS",                BUILD_SETTINGS,   "",                          read_less},
    {"ZEK_HOOK",            BUILD_SETTINGS,   PROGRAM,                     read_hook, hook_fault},
    {"ZEK_SANDBOX",         BUILD_SETTINGS,   "\"auto\", \"on\", \"off\" or empty", read_sandbox},
    {"ZEK_MIN_AGE",         UPDATE_SETTINGS,  "a whole number of days from 1 to 365, or empty", read_min_age},
};
// clang-format on

}  // namespace

Environment Environment::of_process() {
  std::map<std::string, std::string, std::less<>> values;
  const auto take = [&](std::string_view name) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) values.emplace(key, value);
  };
  take("HOME");
  for (const Setting& setting : SETTINGS) take(setting.name);
  return Environment(std::move(values));
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

Result<> read_settings(const Environment& environment, std::uint8_t groups, Settings& settings) {
  for (const Setting& setting : SETTINGS) {
    if ((setting.group & groups) == 0) continue;
    const Value value = environment.get(setting.name);
    if (setting.read(value, settings)) continue;
    if (setting.fault != nullptr) {
      if (std::optional<std::string> fault = setting.fault(value.value_or("")))
        return AppError(std::move(*fault));
    }
    return AppError(std::string(setting.name) + " must be " + std::string(setting.accepted) + ", not " +
                    quoted_bytes(value.value_or("")));
  }
  return {};
}

std::string read_home(const Environment& environment) {
  const std::optional<std::string_view> home = environment.get("HOME");
  if (!home.has_value()) fatal_stop("Failed to define user's home directory.: NotPresent");
  if (!is_utf8(*home)) {
    fatal_stop("Failed to define user's home directory.: NotUnicode(" + quoted_bytes(*home) + ")");
  }
  return std::string(*home);
}

}  // namespace zek
