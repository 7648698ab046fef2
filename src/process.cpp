#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "files.h"
#include "interrupts.h"

namespace zek {

namespace {

// Owns posix_spawn's two attribute objects; `error` is the first failure
// of their set-up, reported when the child would be started.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_made = false;
  bool attributes_made = false;
  int error = 0;

  SpawnSetup() {
    actions_made = note(posix_spawn_file_actions_init(&actions));
    attributes_made = note(posix_spawnattr_init(&attributes));
  }
  ~SpawnSetup() {
    if (attributes_made) posix_spawnattr_destroy(&attributes);
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  /// Keeps the first non-zero result of a set-up call; true when it is 0.
  bool note(int result) {
    if (error == 0) error = result;
    return result == 0;
  }
};

// A started child; waited for at the latest when the owner goes.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) (void)wait();
  }

  Result<ChildStatus> wait() {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0) {
      if (errno != EINTR) return IoError::os(errno);
    }
    pid_ = -1;
    ChildStatus status;
    if (WIFSIGNALED(raw)) {
      status.signal = WTERMSIG(raw);
    } else {
      status.exit_code = WEXITSTATUS(raw);
    }
    return status;
  }

 private:
  pid_t pid_;
};

// The file that will be started: a bare name is looked up on PATH here, by
// zek, so that the child never searches PATH from its own working folder;
// a relative result is made absolute against zek's working folder.
Result<std::string> resolve_program(const std::string& program) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = find_executable(program);
    if (!found) return IoError::os(ENOENT);
    path = std::move(*found);
  }
  if (path.starts_with('/')) return path;
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return IoError::os(errno);
  std::string absolute = here;
  free(here);
  return absolute + "/" + path;
}

// Starts the child with the file actions already in `setup`.
Result<pid_t> spawn(const ChildCommand& command, SpawnSetup& setup,
                    const std::vector<std::string>& environment_additions = {}) {
  auto program = resolve_program(command.program);
  if (!program) return program.error();
  if (!command.working_dir.empty()) {
    setup.note(posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir.c_str()));
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  setup.note(posix_spawnattr_setsigdefault(&setup.attributes, &defaults));
  const sigset_t mask = signal_mask_for_children();
  setup.note(posix_spawnattr_setsigmask(&setup.attributes, &mask));
  setup.note(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (setup.error != 0) return IoError::os(setup.error);

  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const std::string& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment;
  if (!environment_additions.empty()) {
    // An addition takes the place of the variable of the same name.
    const auto replaced = [&](std::string_view entry) {
      return std::ranges::any_of(environment_additions, [&](const std::string& addition) {
        const size_t name_end = addition.find('=') + 1;
        return entry.substr(0, name_end) == std::string_view(addition).substr(0, name_end);
      });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!replaced(*entry)) environment.push_back(*entry);
    }
    for (const std::string& addition : environment_additions) {
      environment.push_back(const_cast<char*>(addition.c_str()));
    }
    environment.push_back(nullptr);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, argv.data(),
                                environment.empty() ? environ : environment.data());
  if (error != 0) return IoError::os(error);
  return pid;
}

// A regular file (links followed) that this user may execute.
bool is_executable_file(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Reads both pipes to their end without letting either fill up.
Result<> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_streams = 2;
  char buffer[16384];
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return IoError::os(errno);
      if (got == 0) {
        fds[i].fd = -1;
        --open_streams;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  return {};
}

Result<std::pair<Fd, Fd>> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return IoError::os(errno);
  return std::pair<Fd, Fd>(Fd(ends[0]), Fd(ends[1]));
}

}  // namespace

Result<ChildStatus> run_interactive(const ChildCommand& command,
                                    const std::vector<std::string>& environment) {
  SpawnSetup setup;
  auto pid = spawn(command, setup, environment);
  if (!pid) return pid.error();
  return Child(*pid).wait();
}

Result<ChildStatus> run_serving(const ChildCommand& command, Fd child_end, int child_fd, int served,
                                const std::function<void(pid_t)>& serve) {
  SpawnSetup setup;
  setup.note(posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), child_fd));
  auto pid = spawn(command, setup);
  if (!pid) return pid.error();
  Child child(*pid);
  // Once only the child holds its end, a hang-up means no one can ask.
  child_end.reset();
  const Fd ended(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
  if (ended.get() < 0) return IoError::os(errno);
  pollfd fds[2] = {{ended.get(), POLLIN, 0}, {served, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    if (fds[0].revents != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      serve(*pid);
    } else if (fds[1].revents != 0) {
      fds[1].fd = -1;
    }
  }
  return child.wait();
}

Result<ChildStatus> run_with_input(const ChildCommand& command, std::string_view input,
                                   const std::vector<std::string>& environment) {
  auto in_pipe = make_pipe();
  if (!in_pipe) return in_pipe.error();
  SpawnSetup setup;
  setup.note(posix_spawn_file_actions_adddup2(&setup.actions, in_pipe->first.get(), STDIN_FILENO));
  auto pid = spawn(command, setup, environment);
  if (!pid) return pid.error();
  Child child(*pid);
  in_pipe->first.reset();
  // A child that stops reading (a pager the user quit) makes the write
  // fail with EPIPE: what it did not take is not needed.
  (void)write_all(in_pipe->second.get(), input);
  in_pipe->second.reset();
  return child.wait();
}

Result<ChildOutput> run_captured(const ChildCommand& command, const std::vector<std::string>& environment) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return out_pipe.error();
  auto err_pipe = make_pipe();
  if (!err_pipe) return err_pipe.error();

  SpawnSetup setup;
  setup.note(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  setup.note(posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->second.get(), STDOUT_FILENO));
  setup.note(posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->second.get(), STDERR_FILENO));
  auto pid = spawn(command, setup, environment);
  if (!pid) return pid.error();
  Child child(*pid);
  // Our copies of the write ends must go, or the reads never see the end.
  out_pipe->second.reset();
  err_pipe->second.reset();

  ChildOutput output;
  if (auto drained = drain(out_pipe->first.get(), err_pipe->first.get(), output.out, output.err); !drained) {
    // Close the read ends before the child is waited for, so that a child
    // still writing gets EPIPE instead of blocking for ever.
    out_pipe->first.reset();
    err_pipe->first.reset();
    return drained.error();
  }
  auto status = child.wait();
  if (!status) return status.error();
  output.status = *status;
  return output;
}

namespace {

// `name` in each entry of PATH, in order; none when PATH is unset.
std::vector<std::string> path_candidates(std::string_view name) {
  std::vector<std::string> candidates;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return candidates;
  std::string_view entries = path;
  while (true) {
    const size_t colon = entries.find(':');
    const std::string_view entry = entries.substr(0, colon);
    if (!entry.empty()) candidates.push_back(std::string(entry).append("/").append(name));
    if (colon == std::string_view::npos) return candidates;
    entries.remove_prefix(colon + 1);
  }
}

// Why an existing `path` is no program to run; nothing when it is not there.
std::optional<std::string_view> fault_of(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  if (S_ISDIR(status.st_mode)) return "a folder";
  return "not executable";
}

}  // namespace

std::optional<std::string> find_executable(std::string_view name) {
  for (std::string& candidate : path_candidates(name)) {
    if (is_executable_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> find_program(std::string_view program) {
  if (program.find('/') == std::string_view::npos) return find_executable(program);
  std::string path(program);
  if (is_executable_file(path)) return path;
  return std::nullopt;
}

std::string program_fault(std::string_view program) {
  if (program.find('/') != std::string_view::npos)
    return std::string(fault_of(std::string(program)).value_or("not found"));
  for (const std::string& candidate : path_candidates(program)) {
    if (const std::optional<std::string_view> fault = fault_of(candidate)) {
      return std::string(*fault).append(" (").append(candidate).append(")");
    }
  }
  return "not found on PATH";
}

}  // namespace zek
