// The settings table: what each variable accepts, what it means when unset,
// which operations read it, and the error that ends the run for a bad value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "fixtures.h"
#include "report.h"
#include "settings.h"

namespace zek {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// One row of the table. Its environment and groups go to read_settings, and the outcome is checked
// in one of two ways: if the run goes on, holds inspects the Settings that were filled in, and if
// it ends, error is compared with the whole message.
struct SettingsCase {
  const char* what;
  Values environment;
  // Bits joined with |, naming which variables are read. A bad value outside these groups passes
  // unnoticed: ZEK_MIN_AGE "0" is an error under UPDATE_SETTINGS, but under NETWORK_SETTINGS |
  // BUILD_SETTINGS the run goes on and min_age_days stays 0.
  std::uint8_t groups;
  std::function<bool(const Settings&)> holds;  // for a run that goes on
  // An empty message means the run must succeed. The default lets such rows stop after their
  // predicate, while rows that expect an error put nullptr in its place.
  std::string error = "";                      // the error's message, for one that does not
};

// The message of an error that is one: what the exit report shows.
std::string message_of(const AppError& error) {
  // get_if gives null when the payload holds something other than a string. The rendered error
  // then takes the message's place, so a wrong kind of error shows up as a readable mismatch
  // instead of an exception.
  const std::string* message = std::get_if<std::string>(&error.payload);
  return message != nullptr ? *message : "not a message: " + render(error);
}

// Limits are tested from both sides, so a changed bound needs its rows changed together: 86400
// seconds is accepted and 86401 refused, 365 days accepted and 366 refused. A new row needs no
// other code, as the Table test walks the whole array.
const SettingsCase CASES[] = {
    {"all unset: the defaults",
     {},
     NETWORK_SETTINGS | BUILD_SETTINGS,
     [](const Settings& s) {
       // Unset certificate locations hold no value at all. That differs from set but empty: the
       // last row gives SSL_CERT_DIR as "" and expects an empty string to be kept.
       return s.timeouts.connect_seconds == 30 && s.timeouts.io_seconds == 60 && s.mirror && !s.devel &&
              !s.cert_file && !s.cert_dir;
     }},
    {"timeouts from 1 to 86400",
     {{"ZEK_CONNECT_TIMEOUT", "1"}, {"ZEK_IO_TIMEOUT", "86400"}},
     NETWORK_SETTINGS,
     [](const Settings& s) { return s.timeouts.connect_seconds == 1 && s.timeouts.io_seconds == 86400; }},
    {"a timeout of 0",
     {{"ZEK_CONNECT_TIMEOUT", "0"}},
     NETWORK_SETTINGS,
     nullptr,
     "ZEK_CONNECT_TIMEOUT must be a whole number of seconds from 1 to 86400, not \"0\""},
    {"an empty timeout is no number",
     {{"ZEK_IO_TIMEOUT", ""}},
     NETWORK_SETTINGS,
     nullptr,
     "ZEK_IO_TIMEOUT must be a whole number of seconds from 1 to 86400, not \"\""},
    {"a signed timeout",
     {{"ZEK_IO_TIMEOUT", "+5"}},
     NETWORK_SETTINGS,
     nullptr,
     "ZEK_IO_TIMEOUT must be a whole number of seconds from 1 to 86400, not \"+5\""},
    {"a timeout past the bound",
     {{"ZEK_IO_TIMEOUT", "86401"}},
     NETWORK_SETTINGS,
     nullptr,
     "ZEK_IO_TIMEOUT must be a whole number of seconds from 1 to 86400, not \"86401\""},
    {"the mirror off",
     {{"ZEK_MIRROR", "off"}},
     NETWORK_SETTINGS,
     [](const Settings& s) { return !s.mirror; }},
    {"the mirror empty: on",
     {{"ZEK_MIRROR", ""}},
     NETWORK_SETTINGS,
     [](const Settings& s) { return s.mirror; }},
    {"the mirror on, its default, said",
     {{"ZEK_MIRROR", "on"}},
     NETWORK_SETTINGS,
     [](const Settings& s) { return s.mirror; }},
    {"the mirror with a bad value",
     {{"ZEK_MIRROR", "yes"}},
     NETWORK_SETTINGS,
     nullptr,
     "ZEK_MIRROR must be \"on\", \"off\" or empty, not \"yes\""},
    {"review on", {{"ZEK_REVIEW", "on"}}, BUILD_SETTINGS, [](const Settings& s) { return s.review; }},
    {"review off, or empty: off",
     {{"ZEK_REVIEW", ""}},
     BUILD_SETTINGS,
     [](const Settings& s) { return !s.review; }},
    {"review with a bad value",
     {{"ZEK_REVIEW", "On"}},
     BUILD_SETTINGS,
     nullptr,
     "ZEK_REVIEW must be \"on\", \"off\" or empty, not \"On\""},
    {"the box by default, and for \"auto\" or empty",
     {{"ZEK_SANDBOX", "auto"}},
     BUILD_SETTINGS,
     [](const Settings& s) { return s.sandbox == SandboxMode::automatic; }},
    {"the box required",
     {{"ZEK_SANDBOX", "on"}},
     BUILD_SETTINGS,
     [](const Settings& s) { return s.sandbox == SandboxMode::on; }},
    {"the box turned off",
     {{"ZEK_SANDBOX", "off"}},
     BUILD_SETTINGS,
     [](const Settings& s) { return s.sandbox == SandboxMode::off; }},
    {"the box with a bad value",
     {{"ZEK_SANDBOX", "yes"}},
     BUILD_SETTINGS,
     nullptr,
     "ZEK_SANDBOX must be \"auto\", \"on\", \"off\" or empty, not \"yes\""},
    {"a cooldown from 1 to 365 days",
     {{"ZEK_MIN_AGE", "365"}},
     UPDATE_SETTINGS,
     [](const Settings& s) { return s.min_age_days == 365; }},
    {"a cooldown of one day",
     {{"ZEK_MIN_AGE", "1"}},
     UPDATE_SETTINGS,
     [](const Settings& s) { return s.min_age_days == 1; }},
    {"no cooldown when unset or empty",
     {{"ZEK_MIN_AGE", ""}},
     UPDATE_SETTINGS,
     [](const Settings& s) { return s.min_age_days == 0; }},
    {"a cooldown of 0 days is no value it takes",
     {{"ZEK_MIN_AGE", "0"}},
     UPDATE_SETTINGS,
     nullptr,
     "ZEK_MIN_AGE must be a whole number of days from 1 to 365, or empty, not \"0\""},
    {"a cooldown past a year",
     {{"ZEK_MIN_AGE", "366"}},
     UPDATE_SETTINGS,
     nullptr,
     "ZEK_MIN_AGE must be a whole number of days from 1 to 365, or empty, not \"366\""},
    {"the cooldown is update's alone",
     {{"ZEK_MIN_AGE", "0"}},
     NETWORK_SETTINGS | BUILD_SETTINGS,
     [](const Settings& s) { return s.min_age_days == 0; }},
    {"ZEK_PAGER before PAGER",
     {{"ZEK_PAGER", "most -s"}, {"PAGER", "more"}},
     BUILD_SETTINGS,
     [](const Settings& s) { return s.pager == "most -s"; }},
    {"PAGER when ZEK_PAGER is empty",
     {{"ZEK_PAGER", ""}, {"PAGER", "more"}},
     BUILD_SETTINGS,
     [](const Settings& s) { return s.pager == "more"; }},
    {"no pager given: the default is the tools'",
     {{"PAGER", ""}},
     BUILD_SETTINGS,
     [](const Settings& s) { return !s.pager.has_value() && !s.less_set; }},
    {"LESS set, even empty: its options are the user's",
     {{"LESS", ""}},
     BUILD_SETTINGS,
     [](const Settings& s) { return s.less_set; }},
    {"devel on", {{"ZEK_DEVEL", "on"}}, BUILD_SETTINGS, [](const Settings& s) { return s.devel; }},
    {"devel off", {{"ZEK_DEVEL", "off"}}, BUILD_SETTINGS, [](const Settings& s) { return !s.devel; }},
    {"devel with a bad value, its bytes shown",
     {{"ZEK_DEVEL", "yes\n"}},
     BUILD_SETTINGS,
     nullptr,
     "ZEK_DEVEL must be \"on\", \"off\" or empty, not \"yes\\n\""},
    {"the build settings are not read for the network alone",
     {{"ZEK_DEVEL", "bad"}},
     NETWORK_SETTINGS,
     [](const Settings& s) { return !s.devel; }},
    {"nor the network's for no group",
     {{"ZEK_IO_TIMEOUT", "bad"}, {"ZEK_MIRROR", "bad"}},
     NO_SETTINGS,
     [](const Settings& s) { return s.timeouts.io_seconds == 60 && s.mirror; }},
    {"the first bad value in the table's order ends the run",
     {{"ZEK_DEVEL", "bad"}, {"ZEK_MIRROR", "bad"}, {"ZEK_CONNECT_TIMEOUT", "bad"}},
     NETWORK_SETTINGS | BUILD_SETTINGS,
     nullptr,
     "ZEK_CONNECT_TIMEOUT must be a whole number of seconds from 1 to 86400, not \"bad\""},
    {"a hook split at spaces, its program found on PATH",
     {{"ZEK_HOOK", " sh  -c   'exit 0' "}},
     BUILD_SETTINGS,
     [](const Settings& s) {
       // Only spaces split the words, and quotes do not group them, so 'exit 0' becomes the two
       // arguments 'exit and 0'. Leading, trailing and repeated spaces add no empty words. argv
       // keeps the name as typed, while program holds the file found for it; only its ending is
       // compared because the folder depends on the machine's PATH.
       return s.hook.has_value() && s.hook->argv == std::vector<std::string>{"sh", "-c", "'exit", "0'"} &&
              s.hook->program.ends_with("/sh");
     }},
    {"a hook by its path",
     {{"ZEK_HOOK", "/bin/sh"}},
     BUILD_SETTINGS,
     [](const Settings& s) { return s.hook.has_value() && s.hook->program == "/bin/sh"; }},
    {"an empty hook: none",
     {{"ZEK_HOOK", ""}},
     BUILD_SETTINGS,
     [](const Settings& s) { return !s.hook.has_value(); }},
    {"a hook of spaces alone names no program",
     {{"ZEK_HOOK", "  "}},
     BUILD_SETTINGS,
     nullptr,
     "ZEK_HOOK must be a program found on PATH (or its path) and its arguments, or empty, not \"  \""},
    {"a hook that is not there",
     {{"ZEK_HOOK", "/no/such/check -v"}},
     BUILD_SETTINGS,
     nullptr,
     "ZEK_HOOK's program \"/no/such/check\" is not found"},
    {"a folder is no program",
     {{"ZEK_HOOK", "/"}},
     BUILD_SETTINGS,
     nullptr,
     "ZEK_HOOK's program \"/\" is a folder"},
    {"the hook is not looked for by search",
     {{"ZEK_HOOK", "no-such-check"}},
     NETWORK_SETTINGS,
     [](const Settings& s) { return !s.hook.has_value(); }},
    {"certificate locations as given",
     {{"SSL_CERT_FILE", "/x/ca.pem"}, {"SSL_CERT_DIR", ""}},
     NETWORK_SETTINGS,
     [](const Settings& s) { return s.cert_file == "/x/ca.pem" && s.cert_dir == ""; }},
};

TEST(Settings, Table) {
  for (const SettingsCase& c : CASES) {
    SCOPED_TRACE(c.what);
    // A fresh object for each row, because read_settings writes into it and a value left by an
    // earlier row could satisfy a later predicate.
    Settings settings;
    const Result<> read = read_settings(Environment(c.environment), c.groups, settings);
    if (read) {
      // If the row expected an error, this comparison fails and prints the message that never
      // came.
      EXPECT_EQ(c.error, "") << "the run went on";
      // Calling an empty std::function throws, so a row with nullptr that wrongly succeeds must
      // not reach the call.
      if (c.holds) {
        EXPECT_TRUE(c.holds(settings));
      }
    } else {
      // A row that should have succeeded has an empty error, so the mismatch prints the message
      // that stopped it.
      EXPECT_EQ(message_of(read.error()), c.error);
    }
  }
}

// The hook's program says what keeps it from running: by its path, or
// along PATH, where the first entry that holds the name is the one named.
class HookFault : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    const char* path = std::getenv("PATH");
    // The value is copied before PATH is replaced, since setenv may invalidate the pointer from
    // getenv. A null pointer cannot be made into a string, so an unset PATH is saved as empty.
    saved_path_ = path != nullptr ? path : "";
    // This must run before PATH changes, because the shell finds mkdir and touch through it. touch
    // creates files without execute permission, which makes both copies of plain the "not
    // executable" case.
    test::shell("cd '" + dir() + "' && mkdir bin folder && touch plain bin/plain && mkdir bin/folder");
    // The folder named empty is never created, so the search has to pass over a missing entry and
    // go on to bin. The process's own PATH is changed because the hook is looked up there: the map
    // given to Environment holds only ZEK_HOOK.
    setenv("PATH", (dir() + "/empty:" + dir() + "/bin").c_str(), 1);
  }
  void TearDown() override {
    // PATH belongs to the whole process. Left changed, it would break later lookups, such as the
    // table row that expects to find sh.
    setenv("PATH", saved_path_.c_str(), 1);
    test::TempDirTest::TearDown();
  }
  // Sets the hook alone, so no other variable can be the one that fails. An accepted hook returns
  // a fixed text, because error() may only be read from a failed result.
  std::string error_of(const std::string& hook) const {
    Settings settings;
    const Result<> read = read_settings(Environment(Values{{"ZEK_HOOK", hook}}), BUILD_SETTINGS, settings);
    return read ? "no error" : message_of(read.error());
  }

 private:
  std::string saved_path_;
};

// The first three hooks contain a slash and are taken as paths, so the message repeats them as
// given. The last three are bare names searched along PATH, and the message adds the file that was
// found, or says that none was. Arguments never appear in it: "none -v" reports just "none". The
// hook is split at spaces, so the temporary folder's path must not contain one.
TEST_F(HookFault, SaysWhatIsWrong) {
  const struct {
    std::string hook, error;
  } cases[] = {
      {path("plain") + " --strict", "ZEK_HOOK's program \"" + path("plain") + "\" is not executable"},
      {path("folder"), "ZEK_HOOK's program \"" + path("folder") + "\" is a folder"},
      {path("none"), "ZEK_HOOK's program \"" + path("none") + "\" is not found"},
      {"plain", "ZEK_HOOK's program \"plain\" is not executable (" + path("bin/plain") + ")"},
      {"folder", "ZEK_HOOK's program \"folder\" is a folder (" + path("bin/folder") + ")"},
      {"none -v", "ZEK_HOOK's program \"none\" is not found on PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    EXPECT_EQ(error_of(c.hook), c.error);
  }
}

TEST(Settings, Home) {
  EXPECT_EQ(read_home(Environment(Values{{"HOME", "/home/u"}})), "/home/u");
  // read_home reports failure by throwing FatalStop, unlike read_settings, which returns its
  // error. This turns the throw into text to compare, and gives "no stop" when nothing is thrown.
  const auto stop_of = [](const Environment& environment) {
    try {
      (void)read_home(environment);
    } catch (const FatalStop& stop) {
      return stop.message_line;
    }
    return std::string("no stop");
  };
  EXPECT_EQ(stop_of(Environment(Values{})), "Failed to define user's home directory.: NotPresent");
  // The byte 0xFF cannot occur in UTF-8, so this value is refused although HOME is set. The
  // message shows the byte as the four characters \xFF, not raw.
  EXPECT_EQ(stop_of(Environment(Values{{"HOME", "/home/\xff"}})),
            "Failed to define user's home directory.: NotUnicode(\"/home/\\xFF\")");
}

}  // namespace
}  // namespace zek
