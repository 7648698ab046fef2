#include "settings.h"

#include <cerrno>
#include <cstdlib>

#include "report.h"
#include "text.h"

namespace zek {

namespace {

using Value = std::optional<std::string_view>;

// A whole number of seconds from 1 to 86400, the default when unset.
bool read_seconds(Value value, int& seconds, int fallback) {
  if (!value.has_value()) {
    seconds = fallback;
    return true;
  }
  const std::string text(*value);
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || number < 1 ||
      number > 86400)
    return false;
  seconds = static_cast<int>(number);
  return true;
}

// "on" or "off"; unset or empty is `fallback`.
bool read_switch(Value value, bool& on, bool fallback, bool off_allowed, bool on_allowed) {
  if (!value.has_value() || value->empty()) {
    on = fallback;
  } else if (off_allowed && *value == "off") {
    on = false;
  } else if (on_allowed && *value == "on") {
    on = true;
  } else {
    return false;
  }
  return true;
}

struct Setting {
  std::string_view name;
  std::uint8_t group;
  std::string_view accepted;  // what the stop for a bad value says it must be
  // Sets the field from the value (unset: its default); false when the
  // value is not accepted.
  bool (*read)(Value value, Settings& settings);
};

constexpr std::string_view SECONDS = "a whole number of seconds from 1 to 86400";

// clang-format off
constexpr Setting SETTINGS[] = {
    {"ZEK_CONNECT_TIMEOUT", NETWORK_SETTINGS, SECONDS,
     [](Value value, Settings& settings) { return read_seconds(value, settings.timeouts.connect_seconds, 30); }},
    {"ZEK_IO_TIMEOUT",      NETWORK_SETTINGS, SECONDS,
     [](Value value, Settings& settings) { return read_seconds(value, settings.timeouts.io_seconds, 60); }},
    {"SSL_CERT_FILE",       NETWORK_SETTINGS, "",
     [](Value value, Settings& settings) { settings.cert_file = value; return true; }},
    {"SSL_CERT_DIR",        NETWORK_SETTINGS, "",
     [](Value value, Settings& settings) { settings.cert_dir = value; return true; }},
    {"ZEK_MIRROR",          NETWORK_SETTINGS, "\"off\" or empty",
     [](Value value, Settings& settings) { return read_switch(value, settings.mirror, true, true, false); }},
    {"ZEK_DEVEL",           BUILD_SETTINGS,   "\"on\", \"off\" or empty",
     [](Value value, Settings& settings) { return read_switch(value, settings.devel, false, true, true); }},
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

Settings read_settings(const Environment& environment, std::uint8_t groups) {
  Settings settings;
  for (const Setting& setting : SETTINGS) {
    if ((setting.group & groups) == 0) continue;
    const Value value = environment.get(setting.name);
    if (!setting.read(value, settings)) {
      fatal_stop(std::string(setting.name) + " must be " + std::string(setting.accepted) + ", not " +
                 quoted_bytes(*value));
    }
  }
  return settings;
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
