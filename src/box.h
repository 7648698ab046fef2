// The box a build runs in (ZEK_SANDBOX). makepkg and everything it starts
// run under bubblewrap: the root read-only, /dev, /proc, /tmp, /var/tmp and
// /run fresh, the home folder empty but for the clone, makepkg's own
// configuration and the folders it names, its own PID and IPC namespaces
// and a session of its own; the network stays. makepkg's privileged steps
// leave the box through zek: sudo, doas and su inside are zek itself as a
// stand-in, which only hands its argument vector over a channel the box
// alone holds, and zek runs those that are one of makepkg's own pacman
// calls with the escalation tool, on the terminal, the box's processes
// stopped meanwhile; it refuses the rest.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "process.h"
#include "settings.h"

namespace zek {

/// What the box holds besides the read-only root.
struct BoxLayout {
  std::string home;                   // emptied
  std::vector<std::string> writable;  // the clone, then makepkg's folders
  std::vector<std::string> readable;  // makepkg's configuration files
  std::string keyring;                // the throw-away GNUPGHOME, outside; empty: none
  std::string standin;                // zek's own program, bound as sudo, doas and su
  std::vector<std::string> replaced;  // the sudo, doas and su the root holds
  std::string path;                   // PATH inside, after the stand-ins' folder
  std::string working_dir;            // the clone
};

/// Where zek's stand-ins are inside the box, first on its PATH.
constexpr std::string_view STANDIN_DIR = "/run/zek-box";
/// The variable that tells a stand-in its channel's descriptor.
constexpr std::string_view CHANNEL_VARIABLE = "ZEK_BOX_CHANNEL";
/// The channel's descriptor inside the box.
constexpr int CHANNEL_FD = 3;

/// bwrap's arguments (its own name first) that run `command` in the box.
std::vector<std::string> box_arguments(const BoxLayout& layout, const std::vector<std::string>& command);

/// What a build may ask of pacman from inside.
struct BoxRules {
  std::vector<std::string> package_folders;  // where -U takes files: PKGDEST and the clone
  std::set<std::string> installed_here;      // what this build's -S installed: what -R may remove
  std::set<std::string> package_names;       // what -U may install (with their -debug); empty: any
};

/// A request let through: pacman's arguments, and whether it installs
/// (its new packages are then the build's own).
struct PacmanRequest {
  std::vector<std::string> arguments;
  bool installs = false;
};

/// The pacman call that `request` (a stand-in's name, then its arguments)
/// asks for, when it is one of makepkg's: -S with --asdeps or --needed and
/// package names, -U of the recipe's package files in a package folder,
/// -R (-Rn, -Rns,
/// -Rnu) of what this build's -S installed; no arguments for sudo's or
/// doas's own options alone (nothing to run); nothing for anything else.
std::optional<PacmanRequest> allowed_request(const std::vector<std::string>& request, const BoxRules& rules);

/// The escalation tool's argument vector that runs pacman with `arguments`:
/// the sudo form, or su's one command of quoted words.
std::vector<std::string> privileged_pacman_argv(const std::string& tool,
                                                const std::vector<std::string>& arguments);

/// Whether zek was started as one of its stand-ins inside a box.
bool started_as_standin(std::string_view program);
/// The stand-in's whole work: hands `argv` to zek over the channel and
/// gives back the status zek answers (1 when the channel is gone).
int run_standin(int argc, char** argv);

/// The box of a run: made for each build, or the reason it cannot be.
class BuildBox {
 public:
  explicit BuildBox(SandboxMode mode) : mode_(mode) {}

  /// For ZEK_SANDBOX=on: the AppError naming the setting when no box can
  /// be made. Else nothing is tried here.
  Result<> require();
  /// Runs "makepkg" `command` (its working folder the clone of `name`) in
  /// the box; unboxed when the setting is off, or when no box can be made
  /// (then, the first time, the one line on standard error).
  Result<ChildStatus> run(const ChildCommand& command, const std::string& name);

 private:
  // Why bwrap cannot make a box here; nothing when it can. Asked once.
  const std::optional<std::string>& cause();

  SandboxMode mode_;
  std::optional<std::optional<std::string>> cause_;
  bool said_ = false;
};

}  // namespace zek
