#include "build.h"

#include "clone_state.h"
#include "files.h"
#include "git.h"
#include "repo.h"
#include "report.h"
#include "review.h"
#include "scan.h"
#include "store.h"

namespace zek {

namespace {

// Records the package when pacman lists it. A substring test on purpose: a
// split package whose base name is not itself a package name still shows
// up as part of its parts' names.
Result<> track_when_installed(const std::string& name, const BuildRun& run) {
  auto installed = run.tools.installed_packages();
  if (!installed) return installed.error();
  if (installed->find(name) != std::string::npos) {
    if (auto tracked = track_package(run.cache, name); !tracked) return tracked.error();
  }
  return {};
}

bool has_git_folder(const std::string& clone) { return path_exists(join_path(clone, ".git")); }

// The clone's repository for the steps that read it (the look, the recipe
// check, the hook's commits): the caller's when it has it open, else
// opened once, at the first step that asks.
class CloneRepository {
 public:
  explicit CloneRepository(const BuildRequest& request) : request_(request) {}

  Result<git_repository*> get() {
    if (request_.repository != nullptr) return request_.repository;
    if (!owned_) {
      auto opened = open_clone(request_.clone);
      if (!opened) return opened.error();
      owned_ = std::move(*opened);
    }
    return owned_.get();
  }
  /// Whether there is a repository to read: a clone folder made by hand
  /// has none.
  bool exists() const { return request_.repository != nullptr || has_git_folder(request_.clone); }

 private:
  const BuildRequest& request_;
  Repository owned_;
};

// The check, the look at what is to be built, and the questions; whether
// to build.
Result<bool> accepted(const BuildRequest& request, const BuildRun& run, CloneRepository& clone) {
  const auto asked = [&] { return !request.question || run.tools.ask(*request.question); };
  const ScanMode scan = run.settings.scan;
  if (!run.settings.review && scan == ScanMode::off) return asked();
  git_repository* repository = nullptr;
  std::optional<Look> look;
  std::vector<Finding> findings;
  if (!run.settings.review && !clone.exists()) {
    // A clone folder made by hand, no repository: its files as they are.
    auto files = recipe_files_on_disk(request.clone, RECIPE_FILE_LIMIT);
    if (!files) return files.error();
    findings = check_recipe(*files);
  } else {
    auto opened = clone.get();
    if (!opened) return opened.error();
    repository = *opened;
    auto planned = look_at(repository, request.commit, request.diff_from_master);
    if (!planned) return planned.error();
    look = *planned;
    if (request.findings.has_value()) {
      findings = *request.findings;
    } else if (scan != ScanMode::off) {
      auto found =
          kept_recipe_findings(repository, look->commit, request.diff_from_master || request.rebuild);
      if (!found) return found.error();
      findings = std::move(*found);
    }
  }
  if (scan != ScanMode::off) {
    for (const std::string& line : findings_said(request.name, findings)) print_err(line, Tone::finding);
  }
  if (run.settings.review && look.has_value() && !look->seen) {
    auto text = review_text(repository, look->commit, look->from);
    if (!text) return text.error();
    run.tools.show(*text);
    const bool yes = request.question ? run.tools.ask(*request.question)
                                      : run.tools.ask("Build " + request.name + "? [Y/n] ", false);
    if (!yes) return false;
    if (auto marked = mark_seen(repository, look->commit); !marked) return marked.error();
  } else if (!asked()) {
    // Accepted already, or no look: only update's own question.
    return false;
  }
  const bool risky = scan == ScanMode::on && has_risky(findings);
  return !risky || run.tools.confirm("Build " + request.name + " anyway? [y/N] ");
}

// The user's own check (ZEK_HOOK), run in the clone as it is to be built;
// whether it said yes. A no is said on standard error.
Result<bool> hook_says_yes(const BuildRequest& request, const BuildRun& run, CloneRepository& clone) {
  if (!run.settings.hook.has_value()) return true;
  const UserHook& hook = *run.settings.hook;
  // A clone folder made by hand has no commits to tell of.
  HookCommits commits;
  if (clone.exists()) {
    auto repository = clone.get();
    if (!repository) return repository.error();
    auto read = hook_commits(*repository, request.commit, request.diff_from_master || request.rebuild);
    if (!read) return read.error();
    commits = std::move(*read);
  }
  const ChildStatus status =
      run.tools.run_hook(hook.program, hook.argv, request.clone,
                         {"ZEK_HOOK_NAME=" + request.name, "ZEK_HOOK_COMMIT=" + commits.commit,
                          "ZEK_HOOK_FROM=" + commits.from});
  if (status.succeeded()) return true;
  const std::string how = status.signal != 0 ? "signal " + std::to_string(status.signal)
                                             : "exit status " + std::to_string(status.exit_code);
  print_err(request.name + ": not built: ZEK_HOOK said no (" + how + ")\n");
  return false;
}

}  // namespace

Result<BuildOutcome> build_package(const BuildRequest& request, const BuildRun& run) {
  CloneRepository clone(request);
  auto yes = accepted(request, run, clone);
  if (!yes) return yes.error();
  if (!*yes) return BuildOutcome::not_built;
  if (request.prepare) {
    if (auto prepared = request.prepare(); !prepared) return prepared.error();
  }
  auto hook = hook_says_yes(request, run, clone);
  if (!hook) return hook.error();
  if (!*hook) {
    if (request.prepare && request.restore) {
      if (auto restored = request.restore(); !restored) return restored.error();
    }
    return BuildOutcome::not_built;
  }
  run.tools.offer_missing_pgp_keys(request.name, request.clone);
  std::optional<std::vector<UpstreamCommit>> upstream = request.upstream;
  if (!upstream.has_value() && run.settings.devel) {
    UpstreamBuild asked = prepare_upstream_build(request.name, request.clone, run.aur);
    say(asked.notes, Tone::about);
    upstream = std::move(asked.record);
  }
  const bool built = run.tools.build(request.clone, request.as_dependency);
  if (built && upstream.has_value())
    say(write_upstream_record(request.name, request.clone, *upstream), Tone::about);
  if (request.track) {
    if (auto tracked = track_when_installed(request.name, run); !tracked) return tracked.error();
  }
  return built ? BuildOutcome::built : BuildOutcome::failed;
}

}  // namespace zek
