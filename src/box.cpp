#include "box.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "programs.h"
#include "report.h"
#include "srcinfo.h"
#include "text.h"

namespace zek {

namespace {

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_under(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.starts_with(folder) && (folder.ends_with('/') || path[folder.size()] == '/'));
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result = resolved;
  free(resolved);
  return result;
}

// su's one command as makepkg writes it (printf %q of each word, a space
// after each), back to its words. Only backslash escapes are taken: quotes,
// $'...' and every other sign a shell would read make it no request.
std::optional<std::vector<std::string>> su_command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\' && i + 1 < command.size() && command[i + 1] != '\n') {
      word += command[++i];
    } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("@%+=:,./_-", c) != nullptr) {
      word += c;
    } else {
      return std::nullopt;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// A package name, or a dependency with a version ("name>=1.2"), as pacman
// -T reports them to makepkg; never an option, a path or a repository.
bool is_dependency(std::string_view target) {
  const size_t end = target.find_first_of("<>=");
  const std::string_view name = target.substr(0, end);
  if (name.empty() || name[0] == '-' || name[0] == '.') return false;
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("@._+-", c) != nullptr;
  };
  if (!std::ranges::all_of(name, name_char)) return false;
  if (end == std::string_view::npos) return true;
  std::string_view rest = target.substr(end);
  for (const std::string_view relation : {"<=", ">=", "<", ">", "="}) {
    if (rest.starts_with(relation)) {
      rest.remove_prefix(relation.size());
      break;
    }
  }
  const auto version_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr(".:_+~-", c) != nullptr;
  };
  return !rest.empty() && std::ranges::all_of(rest, version_char);
}

// The package name of a package file's name as makepkg makes it:
// NAME-VERSION-RELEASE-ARCH.pkg.tar*.
std::string_view package_name_of(std::string_view file) {
  file = file.substr(0, file.find(".pkg.tar"));
  for (int field = 0; field < 3; ++field) {
    const size_t dash = file.rfind('-');
    if (dash == std::string_view::npos) return {};
    file = file.substr(0, dash);
  }
  return file;
}

// A package file of the recipe's right inside one of the package folders,
// as its real path (which is what pacman gets): no link leads elsewhere,
// and no file of the build's making takes the name of another package.
// Empty when it is none: a plain string keeps clang-tidy's check of optional
// accesses quick over the loop of its caller.
std::string package_file(const std::string& target, const BoxRules& rules) {
  const std::vector<std::string>& folders = rules.package_folders;
  if (!target.starts_with('/')) return {};
  std::optional<std::string> real = real_path(target);
  if (!real.has_value()) return {};
  struct stat status {};
  if (stat(real->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const std::string_view parent = std::string_view(*real).substr(0, real->rfind('/'));
  if (!rules.package_names.empty()) {
    std::string name(package_name_of(base_name(*real)));
    if (name.ends_with("-debug")) name.resize(name.size() - std::string_view("-debug").size());
    if (!rules.package_names.contains(name)) return {};
  }
  for (const std::string& folder : folders) {
    if (real_path(folder) == std::optional<std::string>(parent)) return *real;
  }
  return {};
}

// The command after sudo's or doas's own options (which mean nothing here:
// zek runs its own tool its own way), or after su's "root -c".
std::optional<std::vector<std::string>> escalated_command(const std::vector<std::string>& request) {
  const std::string_view tool = base_name(request[0]);
  if (tool == "su") {
    if (request.size() != 4 || request[1] != "root" || request[2] != "-c") return std::nullopt;
    return su_command_words(request[3]);
  }
  if (tool != "sudo" && tool != "doas") return std::nullopt;
  size_t i = 1;
  while (i < request.size() && request[i].starts_with('-') && request[i] != "--") ++i;
  if (i < request.size() && request[i] == "--") ++i;
  return std::vector<std::string>(request.begin() + static_cast<std::ptrdiff_t>(i), request.end());
}

// pacman's command line, checked word by word. A plain vector here, not the
// optional it came in: optionals read in these loops make clang-tidy's check
// of optional accesses take minutes.
std::optional<PacmanRequest> allowed_pacman(const std::vector<std::string>& command, const BoxRules& rules) {
  PacmanRequest allowed;
  std::vector<std::string>& out = allowed.arguments;
  size_t i = 1;
  const size_t size = command.size();
  // makepkg's PACMAN_OPTS and the operation's own options, in any order;
  // never --noconfirm, which makepkg passes on only when given it, and zek
  // never gives it: pacman's question stays the user's.
  std::string operation;
  bool marked = false;  // --asdeps or --needed
  for (; i < size && command[i].starts_with('-'); ++i) {
    const std::string& word = command[i];
    if (word == "--noprogressbar") {
      out.push_back(word);
    } else if (word == "--color" && i + 1 < size &&
               (command[i + 1] == "never" || command[i + 1] == "always" || command[i + 1] == "auto")) {
      out.insert(out.end(), {word, command[++i]});
    } else if (word == "--asdeps" || word == "--needed") {
      out.push_back(word);
      marked = true;
    } else if (operation.empty() &&
               (word == "-S" || word == "--sync" || word == "-U" || word == "--upgrade" || word == "-R" ||
                word == "-Rn" || word == "-Rns" || word == "-Rnu" || word == "--remove")) {
      operation = word;
      out.push_back(word);
    } else {
      return std::nullopt;
    }
  }
  if (operation.empty() || i == size) return std::nullopt;
  const char kind =
      operation.starts_with("--") ? static_cast<char>(std::toupper(operation[2])) : operation[1];
  for (; i < size; ++i) {
    const std::string& target = command[i];
    if (kind == 'S') {
      if (!marked || !is_dependency(target)) return std::nullopt;
      out.push_back(target);
    } else if (kind == 'U') {
      std::string file = package_file(target, rules);
      if (file.empty()) return std::nullopt;
      out.push_back(std::move(file));
    } else {
      if (marked || !rules.installed_here.contains(target)) return std::nullopt;
      out.push_back(target);
    }
  }
  allowed.installs = kind == 'S';
  return allowed;
}

}  // namespace

std::vector<std::string> box_arguments(const BoxLayout& layout, const std::vector<std::string>& command) {
  std::vector<std::string> args = {"bwrap",   "--ro-bind", "/",       "/",        "--dev",   "/dev",
                                   "--proc",  "/proc",     "--tmpfs", "/tmp",     "--tmpfs", "/var/tmp",
                                   "--tmpfs", "/run",      "--tmpfs", layout.home};
  for (const std::string& folder : layout.writable) args.insert(args.end(), {"--bind", folder, folder});
  for (const std::string& file : layout.readable) args.insert(args.end(), {"--ro-bind", file, file});
  std::string path(STANDIN_DIR);
  if (!layout.keyring.empty()) {
    const std::string inside = join_path(layout.home, ".gnupg");
    args.insert(args.end(), {"--bind", layout.keyring, inside, "--setenv", "GNUPGHOME", inside});
  }
  for (const std::string_view tool : {"sudo", "doas", "su"}) {
    args.insert(args.end(), {"--ro-bind", layout.standin, join_path(STANDIN_DIR, tool)});
  }
  for (const std::string& tool : layout.replaced)
    args.insert(args.end(), {"--ro-bind", layout.standin, tool});
  if (!layout.path.empty()) path.append(":").append(layout.path);
  args.insert(args.end(), {"--setenv", "PATH", path, "--setenv", std::string(CHANNEL_VARIABLE),
                           std::to_string(CHANNEL_FD), "--unshare-pid", "--unshare-ipc", "--new-session",
                           "--die-with-parent", "--chdir", layout.working_dir, "--"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::optional<PacmanRequest> allowed_request(const std::vector<std::string>& request, const BoxRules& rules) {
  if (request.empty()) return std::nullopt;
  const std::optional<std::vector<std::string>> command = escalated_command(request);
  // sudo's or doas's options alone ("sudo -v"): nothing to run.
  if (command.has_value() && command->empty() && base_name(request[0]) != "su") return PacmanRequest{};
  if (!command.has_value() || command->empty() || base_name(command->front()) != "pacman")
    return std::nullopt;
  return allowed_pacman(*command, rules);
}

std::vector<std::string> privileged_pacman_argv(const std::string& tool,
                                                const std::vector<std::string>& arguments) {
  if (uses_su_form(tool)) {
    std::string command = "pacman";
    for (const std::string& argument : arguments) {
      const bool plain = argument.starts_with('-') && std::ranges::all_of(argument, [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
                         });
      command.append(" ").append(plain ? argument : shell_quote(argument));
    }
    return {tool, "root", "-c", command};
  }
  std::vector<std::string> argv = {tool, "pacman"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

bool started_as_standin(std::string_view program) {
  const std::string_view name = base_name(program);
  return (name == "sudo" || name == "doas" || name == "su") &&
         std::getenv(std::string(CHANNEL_VARIABLE).c_str()) != nullptr;
}

int run_standin(int argc, char** argv) {
  // The request: the name it was started as, then its arguments, each
  // ended by a NUL; the answer comes back on a socket of its own, passed
  // along, so that no other caller can take it.
  std::string request(base_name(argv[0]));
  request += '\0';
  for (int i = 1; i < argc; ++i) request.append(argv[i]).push_back('\0');
  const char* channel_text = std::getenv(std::string(CHANNEL_VARIABLE).c_str());
  const int channel = std::atoi(channel_text);
  int ends[2];
  if (channel < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return 1;
  const Fd answer(ends[0]);
  const Fd passed(ends[1]);
  iovec data{request.data(), request.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const int passed_fd = passed.get();
  std::memcpy(CMSG_DATA(header), &passed_fd, sizeof(int));
  if (sendmsg(channel, &message, MSG_NOSIGNAL) < 0) {
    (void)write_all(STDERR_FILENO, std::string(base_name(argv[0])) + ": the box's way out is closed\n");
    return 1;
  }
  std::int32_t status = 1;
  ssize_t got = 0;
  do {
    got = recv(answer.get(), &status, sizeof status, 0);
  } while (got < 0 && errno == EINTR);
  return got == sizeof status ? status : 1;
}

namespace {

// The request waiting on `channel`, with the socket its answer goes to;
// nothing for a message that is not one.
std::optional<std::pair<std::vector<std::string>, Fd>> take_request(int channel) {
  std::string buffer(1 << 16, '\0');
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 4)> control{};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  const ssize_t got = recvmsg(channel, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  // Every descriptor passed is closed, whatever the message holds.
  std::vector<Fd> passed;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      passed.emplace_back(fd);
    }
  }
  if (passed.size() != 1 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(got));
  if (!buffer.ends_with('\0')) return std::nullopt;
  std::vector<std::string> request;
  for (size_t start = 0; start < buffer.size();) {
    const size_t end = buffer.find('\0', start);
    request.emplace_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return std::pair(std::move(request), std::move(passed.front()));
}

// The processes of a box, stopped while a privileged step has the
// terminal: none of them can read what is typed for it (sudo's password)
// or answer pacman's question. Each is held by a pidfd, so that no other
// process that takes a number of theirs is signalled.
class FrozenBox {
 public:
  explicit FrozenBox(pid_t bwrap) {
    // bwrap's child is the box's first process; its PID namespace is the box.
    const auto children =
        read_small_file("/proc/" + std::to_string(bwrap) + "/task/" + std::to_string(bwrap) + "/children");
    const std::string first = children.substr(0, children.find(' '));
    const std::string box = namespace_of(first);
    if (first.empty() || box.empty()) return;
    // Stopped processes start no others: once a pass finds none new, all
    // are held.
    for (bool found = true; found;) {
      found = false;
      for (const std::string& pid : process_ids()) {
        if (std::ranges::find(held_, pid) != held_.end()) continue;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(pid), 0));
        if (pidfd < 0) continue;
        Fd owned(pidfd);
        // Asked after the pidfd pins the process: the answer is its own.
        if (namespace_of(pid) != box || syscall(SYS_pidfd_send_signal, pidfd, SIGSTOP, nullptr, 0) != 0)
          continue;
        held_.push_back(pid);
        pidfds_.push_back(std::move(owned));
        wait_until_stopped(pid);
        found = true;
      }
    }
  }
  ~FrozenBox() {
    for (const Fd& pidfd : pidfds_) (void)syscall(SYS_pidfd_send_signal, pidfd.get(), SIGCONT, nullptr, 0);
  }
  FrozenBox(const FrozenBox&) = delete;
  FrozenBox& operator=(const FrozenBox&) = delete;

 private:
  static std::string read_small_file(const std::string& path) {
    auto file = open_file(path, O_RDONLY);
    if (!file) return {};
    auto text = read_all(file->get());
    return text ? std::move(*text) : std::string();
  }
  static std::string namespace_of(const std::string& pid) {
    std::array<char, 64> target{};
    const ssize_t got = readlink(("/proc/" + pid + "/ns/pid").c_str(), target.data(), target.size() - 1);
    return got > 0 ? std::string(target.data(), static_cast<size_t>(got)) : std::string();
  }
  // The signal is only queued: a process that has not run since (a busy
  // machine) could still take what is typed next, or start another. Its
  // state says when it has stopped (or ended); a process held up in the
  // kernel is waited for at most two seconds.
  static void wait_until_stopped(const std::string& pid) {
    for (int tries = 0; tries < 2000; ++tries) {
      const std::string stat = read_small_file("/proc/" + pid + "/stat");
      const size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos || name_end + 2 >= stat.size()) return;
      if (std::string_view("TtZX").find(stat[name_end + 2]) != std::string_view::npos) return;
      usleep(1000);
    }
  }
  static std::vector<std::string> process_ids() {
    std::vector<std::string> pids;
    auto proc = open_file("/proc", O_RDONLY | O_DIRECTORY);
    if (!proc) return pids;
    auto entries = list_dir(proc->get());
    if (!entries) return pids;
    for (DirEntry& entry : *entries) {
      if (std::ranges::all_of(entry.name, [](char c) { return c >= '0' && c <= '9'; }))
        pids.push_back(std::move(entry.name));
    }
    return pids;
  }

  std::vector<std::string> held_;
  std::vector<Fd> pidfds_;
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text.append(text.empty() ? "" : " ").append(word);
  return text;
}

// A request answered: the privileged pacman's exit status, or 1.
int answer_request(const std::vector<std::string>& request, const std::string& name, BoxRules& rules,
                   pid_t bwrap) {
  const std::optional<PacmanRequest> allowed = allowed_request(request, rules);
  if (!allowed.has_value()) {
    print_err(name + ": refused in the box: " + printable(joined(request)) + "\n");
    return 1;
  }
  if (allowed->arguments.empty()) return 0;
  auto tool = find_escalation_tool();
  if (!tool) {
    print_err(reason_of(tool.error()) + "\n");
    return 1;
  }
  std::set<std::string> before;
  if (allowed->installs) {
    if (auto listed = installed_package_names()) before = std::move(*listed);
  }
  if (uses_su_form(*tool)) print_out("Authorizing with su (root)\n");
  auto status = [&] {
    const FrozenBox frozen(bwrap);
    return run_interactive({*tool, privileged_pacman_argv(*tool, allowed->arguments), {}});
  }();
  if (!status) {
    print_err("Failed to run pacman: " + reason_of(status.error()) + "\n");
    return 1;
  }
  if (allowed->installs) {
    if (auto after = installed_package_names()) {
      for (const std::string& package : *after) {
        if (!before.contains(package)) rules.installed_here.insert(package);
      }
    }
  }
  return status->signal != 0 ? 128 + status->signal : status->exit_code;
}

// The folders makepkg's configuration names (BUILDDIR, SRCDEST, SRCPKGDEST,
// PKGDEST, LOGDEST, in this order), read by makepkg's own library the way
// makepkg reads it (the environment first); an empty one is the clone.
std::vector<std::string> makepkg_folders(const std::string& clone) {
  static constexpr std::string_view SCRIPT =
      "source \"${LIBRARY:-/usr/share/makepkg}/util/config.sh\" && load_makepkg_config >/dev/null 2>&1 &&"
      " printf '%s\\0' \"$BUILDDIR\" \"$SRCDEST\" \"$SRCPKGDEST\" \"$PKGDEST\" \"$LOGDEST\"";
  std::vector<std::string> folders;
  auto output = run_captured({"bash", {"bash", "-c", std::string(SCRIPT)}, clone});
  if (!output || !output->status.succeeded()) return folders;
  for (size_t start = 0; start < output->out.size();) {
    const size_t end = output->out.find('\0', start);
    if (end == std::string::npos) break;
    std::string folder = output->out.substr(start, end - start);
    start = end + 1;
    folders.push_back(folder.empty() ? clone : folder.starts_with('/') ? folder : join_path(clone, folder));
  }
  return folders;
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// makepkg's configuration files that are not on the root as the box shows
// it: the one MAKEPKG_CONF names, and the user's own.
std::vector<std::string> makepkg_configuration(const std::string& home) {
  std::vector<std::string> files;
  const std::string named = environment_value("MAKEPKG_CONF");
  const std::string config_home = environment_value("XDG_CONFIG_HOME");
  for (const std::string& file :
       {named,
        join_path(config_home.empty() ? join_path(home, ".config") : config_home, "pacman/makepkg.conf"),
        join_path(home, ".makepkg.conf")}) {
    if (!file.empty() && file.starts_with('/') && path_exists(file)) files.push_back(file);
  }
  return files;
}

// The real path of a tool that lies outside the folders the box covers
// itself; empty when it does not. A plain string, which keeps clang-tidy's
// check of optional accesses quick over the loops of its caller.
std::string tool_outside(const std::string& path, const std::string& home) {
  const std::optional<std::string> real = real_path(path);
  if (!real.has_value() || is_under(*real, home) || is_under(*real, "/tmp") || is_under(*real, "/var/tmp") ||
      is_under(*real, "/run"))
    return {};
  return *real;
}

// The sudo, doas and su that makepkg or the recipe could reach outside the
// home folder: along PATH, and in the folders /etc/profile puts on it
// (makepkg reads it after installing dependencies).
std::vector<std::string> tools_to_replace(const std::string& home) {
  std::vector<std::string> folders;
  const std::string path = environment_value("PATH");
  std::string_view entries = path;
  while (!entries.empty()) {
    const size_t colon = entries.find(':');
    if (const std::string_view entry = entries.substr(0, colon); entry.starts_with('/'))
      folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  for (const char* system : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    folders.emplace_back(system);
  }
  std::vector<std::string> tools;
  for (const std::string& folder : folders) {
    for (const std::string_view tool : {"sudo", "doas", "su"}) {
      std::string real = tool_outside(join_path(folder, tool), home);
      if (real.empty() || std::ranges::find(tools, real) != tools.end()) continue;
      tools.push_back(std::move(real));
    }
  }
  return tools;
}

// A keyring of the recipe's validpgpkeys' public keys, exported from the
// user's; empty without gpg or keys.
std::optional<TempDir> throw_away_keyring(const std::string& clone) {
  // Made also when there is nothing to put in it: a GNUPGHOME outside the
  // home folder would be in view otherwise.
  const std::string tmp = environment_value("TMPDIR");
  auto keyring = TempDir::create(join_path(tmp.empty() ? "/tmp" : tmp, "zek-keyring-"));
  if (!keyring) return std::nullopt;
  const std::string srcinfo = join_path(clone, SRCINFO_NAME);
  if (!path_exists(srcinfo) || !gpg_found()) return std::move(*keyring);
  auto facts = read_srcinfo_facts(srcinfo);
  if (!facts) return std::move(*keyring);
  std::vector<std::string> keys;
  std::ranges::copy_if(facts->pgp_keys, std::back_inserter(keys), is_pgp_fingerprint);
  if (keys.empty()) return std::move(*keyring);
  std::vector<std::string> exporting = {"gpg", "--batch", "--export"};
  exporting.insert(exporting.end(), keys.begin(), keys.end());
  auto exported = run_captured({"gpg", exporting, {}});
  if (!exported || !exported->status.succeeded() || exported->out.empty()) return std::move(*keyring);
  const std::string file = join_path(keyring->path(), "keys");
  // A common.conf of its own keeps gpg from starting a key daemon that
  // would outlive the run.
  (void)replace_file(join_path(keyring->path(), "common.conf"), "", 0600);
  if (replace_file(file, exported->out, 0600)) {
    (void)run_captured(
        {"gpg", {"gpg", "--batch", "--quiet", "--homedir", keyring->path(), "--import", file}, {}});
  }
  return std::move(*keyring);
}

}  // namespace

const std::optional<std::string>& BuildBox::cause() {
  if (cause_.has_value()) return *cause_;
  cause_.emplace();
  const std::optional<std::string> bwrap = find_executable("bwrap");
  const std::optional<std::string> truth = find_executable("true");
  if (!bwrap.has_value()) {
    cause_->emplace("bwrap was not found on PATH");
    return *cause_;
  }
  auto tried = run_captured(
      {*bwrap,
       {"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-pid", "--unshare-ipc",
        "--new-session", "--die-with-parent", "--", truth.value_or("/bin/true")},
       {}});
  if (!tried) {
    cause_->emplace("bwrap could not be started: " + reason_of(tried.error()));
  } else if (!tried->status.succeeded()) {
    std::string said = lossy_utf8(tried->err);
    said = said.substr(0, said.find('\n'));
    cause_->emplace(said.empty()
                        ? "bwrap failed (exit status " + std::to_string(tried->status.exit_code) + ")"
                        : printable(said));
  }
  return *cause_;
}

Result<> BuildBox::require() {
  if (mode_ != SandboxMode::on) return {};
  if (const std::optional<std::string>& why = cause()) {
    return AppError("ZEK_SANDBOX is on, but builds cannot be boxed: " + *why);
  }
  return {};
}

Result<ChildStatus> BuildBox::run(const ChildCommand& command, const std::string& name) {
  if (mode_ == SandboxMode::off) return run_interactive(command);
  if (const std::optional<std::string>& why = cause()) {
    if (!said_)
      print_err("builds are not boxed: " + *why + " (ZEK_SANDBOX=off builds unboxed without this line)\n");
    said_ = true;
    return run_interactive(command);
  }
  const std::optional<std::string> program = find_executable(command.program);
  const std::optional<std::string> bwrap = find_executable("bwrap");
  const std::optional<std::string> self = real_path("/proc/self/exe");
  if (!program.has_value() || !bwrap.has_value()) return IoError::os(ENOENT);
  if (!self.has_value()) return IoError::os(errno);

  const std::string home = environment_value("HOME");
  BoxLayout layout;
  layout.home = home;
  layout.working_dir = command.working_dir;
  layout.writable.push_back(command.working_dir);
  BoxRules rules;
  rules.package_folders.push_back(command.working_dir);
  const std::vector<std::string> folders = makepkg_folders(command.working_dir);
  for (const std::string& folder : folders) {
    // A folder that holds the home folder would bring it back whole.
    if (is_under(home, folder) || std::ranges::find(layout.writable, folder) != layout.writable.end())
      continue;
    if (auto made = create_dir_all(folder); !made) continue;
    layout.writable.push_back(folder);
  }
  // Read before the build, which could change it.
  if (auto names = read_srcinfo_package_names(join_path(command.working_dir, SRCINFO_NAME)))
    rules.package_names.insert(names->begin(), names->end());
  constexpr size_t PKGDEST = 3;
  if (folders.size() > PKGDEST) rules.package_folders.push_back(folders[PKGDEST]);
  layout.readable = makepkg_configuration(home);
  // Where systemd-resolved keeps it, the name servers' file is under /run,
  // which the box empties: sources still download.
  if (std::optional<std::string> resolver = real_path("/etc/resolv.conf");
      resolver && is_under(*resolver, "/run"))
    layout.readable.push_back(std::move(*resolver));
  std::optional<TempDir> keyring = throw_away_keyring(command.working_dir);
  if (keyring.has_value()) layout.keyring = keyring->path();
  layout.standin = *self;
  layout.replaced = tools_to_replace(home);
  layout.path = environment_value("PATH");

  std::vector<std::string> inner = command.argv;
  inner.front() = *program;
  std::vector<std::string> argv = box_arguments(layout, inner);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return IoError::os(errno);
  const Fd served(ends[0]);
  // Kept away from the descriptor it becomes in the box, which a plain
  // dup2 onto itself would leave closing on exec.
  Fd child_end(fcntl(ends[1], F_DUPFD_CLOEXEC, 10));
  close(ends[1]);
  if (child_end.get() < 0) return IoError::os(errno);
  return run_serving({*bwrap, std::move(argv), {}}, std::move(child_end), CHANNEL_FD, served.get(),
                     [&](pid_t bwrap) {
                       auto request = take_request(served.get());
                       if (!request.has_value()) return;
                       const std::int32_t status = answer_request(request->first, name, rules, bwrap);
                       (void)send(request->second.get(), &status, sizeof status, MSG_NOSIGNAL);
                     });
}

}  // namespace zek
